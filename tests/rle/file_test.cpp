#include "rle_file.h"
#include "rle_test_util.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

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

    fs::path dir_;
};

// Sizes on both sides of 64 KiB and its multiples, where a reader in pieces
// would lose or repeat bytes, all come back whole.
TEST_F(Files, ReadWholeFileReadsEveryByte) {
    for (const std::size_t size :
         {std::size_t{0}, std::size_t{1}, std::size_t{65535}, std::size_t{65536},
          std::size_t{65537}, std::size_t{131072}, std::size_t{200001}}) {
        Bytes bytes(size);
        for (std::size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
        const fs::path path = dir_ / ("size-" + std::to_string(size));
        ASSERT_TRUE(test::writeFile(path, bytes));
        const auto read = rle::readWholeFile(path);
        ASSERT_TRUE(read.ok()) << size;
        EXPECT_TRUE(read.value() == bytes) << size;
    }
}

TEST_F(Files, DecodeFileGivesWhatDecodeGives) {
    const test::TestPicture p{3, 2, {0xF800, 0xF800, 0, 0x07E0, 0x07E0, 0x07E0}};
    const auto e = test::encodePicture(p);
    ASSERT_TRUE(e.ok()) << e.failure().message();
    const fs::path target = dir_ / "picture.bmp";
    ASSERT_TRUE(test::writeFile(target, e->bytes));

    const auto d = rle::RleDecoder().decodeFile(target);
    ASSERT_TRUE(d.ok()) << d.failure().message();
    EXPECT_EQ(d->width, 3u);
    EXPECT_EQ(d->height, 2u);
    EXPECT_EQ(d->pixels, p.words);
}

// A name in letters no single narrow code page holds (Cyrillic and
// Japanese): Windows opens it only by its wide name.
TEST_F(Files, NamesBeyondAnyCodePageAreRead) {
    const test::TestPicture p{2, 1, {0x001F, 0xF800}};
    const auto e = test::encodePicture(p);
    ASSERT_TRUE(e.ok()) << e.failure().message();
    const fs::path target = dir_ / fs::path(u8"\u043a\u043e\u0442-\u65e5\u672c.bmp");
    ASSERT_TRUE(test::writeFile(target, e->bytes));

    const auto d = rle::RleDecoder().decodeFile(target);
    ASSERT_TRUE(d.ok()) << d.failure().message();
    EXPECT_EQ(d->pixels, p.words);
}

// A file that cannot be read is a read failure with the system's reason,
// not a file that merely lacks the magic.
TEST_F(Files, UnreadableFilesAreReadFailures) {
    const rle::RleDecoder decoder;
    const auto absent = decoder.decodeFile(dir_ / "absent.bmp");
    ASSERT_FALSE(absent.ok());
    EXPECT_EQ(absent.error(), rle::Error::ReadFailed);
    EXPECT_NE(absent.failure().message().find("No such file"), std::string::npos);
    const auto folder = decoder.decodeFile(dir_);
    ASSERT_FALSE(folder.ok());
    EXPECT_EQ(folder.error(), rle::Error::ReadFailed);
    EXPECT_NE(folder.failure().message().find("is a folder"), std::string::npos);

    const auto missing = rle::readWholeFile(dir_ / "absent.bmp");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), rle::Error::ReadFailed);
    EXPECT_NE(missing.failure().message().find("No such file"), std::string::npos);
}

} // namespace
} // namespace tarvo
