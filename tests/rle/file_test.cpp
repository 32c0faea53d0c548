#include "rle_test_util.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace tarvo {
namespace {

namespace fs = std::filesystem;
using test::Bytes;

class Files : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ =
            fs::temp_directory_path() /
            ("tarvo-rle-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    static Bytes slurp(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }
    static void put(const fs::path& p, const Bytes& b) {
        std::ofstream out(p, std::ios::binary);
        out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    }
    std::size_t entries() const {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir_), {}));
    }

    fs::path dir_;
};

TEST_F(Files, EncodeToFileReplacesAndDecodesBack) {
    const fs::path target = dir_ / "picture.bmp";
    put(target, Bytes(100, 0xAB));
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    const test::TestPicture p{3, 2, {0xF800, 0xF800, 0, 0x07E0, 0x07E0, 0x07E0}};
    const auto bgr = p.bgr();
    const auto e = rle::RleEncoder::encodeToFile(rle::Bgr24View{3, 2, bgr.data(), 9}, target);
    ASSERT_TRUE(e.ok()) << e.failure().message();
    EXPECT_EQ(slurp(target), e->bytes);
    EXPECT_EQ(fs::status(target).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(entries(), 1u);

    const auto d = rle::RleDecoder().decodeFile(target);
    ASSERT_TRUE(d.ok());
    EXPECT_EQ(d->pixels, p.words);
}

TEST_F(Files, FailedWritesLeaveTheOldFileAndNoTemporary) {
    const fs::path target = dir_ / "keep.bmp";
    const Bytes old(64, 0x5A);
    put(target, old);

    // Onto a folder, into a missing folder, and a picture the format refuses.
    fs::create_directory(dir_ / "folder.bmp");
    const Bytes data{1, 2, 3};
    const auto ontoFolder = rle::writeFileAtomically(dir_ / "folder.bmp", data);
    ASSERT_FALSE(ontoFolder.ok());
    EXPECT_EQ(ontoFolder.error(), rle::Error::WriteFailed);
    EXPECT_FALSE(ontoFolder.failure().detail.empty());
    EXPECT_FALSE(rle::writeFileAtomically(dir_ / "missing" / "x.bmp", data).ok());

    const std::uint8_t pixel[3] = {};
    const auto refused =
        rle::RleEncoder::encodeToFile(rle::Bgr24View{70000, 1, pixel, 210000}, target);
    EXPECT_EQ(refused.error(), rle::Error::SideTooLarge);

    EXPECT_EQ(slurp(target), old);
    EXPECT_TRUE(fs::is_directory(dir_ / "folder.bmp"));
    EXPECT_EQ(entries(), 2u);
}

TEST_F(Files, UnreadableFilesAreNotCompressed) {
    const rle::RleDecoder decoder;
    EXPECT_EQ(decoder.decodeFile(dir_ / "absent.bmp").error(), rle::Error::NotCompressed);
    EXPECT_EQ(decoder.decodeFile(dir_).error(), rle::Error::NotCompressed);

    const auto missing = rle::readWholeFile(dir_ / "absent.bmp");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), rle::Error::ReadFailed);
    EXPECT_NE(missing.failure().message().find("No such file"), std::string::npos);
}

} // namespace
} // namespace tarvo
