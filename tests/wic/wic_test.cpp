// The WIC codec as a program on Windows meets it: through the imaging
// factory, never naming our decoder, after the installer has registered it.
// Every file of the folders named on the command line is opened by name and
// as a stream: a compressed file must come back through our decoder with
// exactly the codec's pixels (index 0 transparent), any other file through
// whatever the system has, or an error; nothing may crash or hang.
//
//   wic_tests.exe [gtest flags] [--expected=DIR] FOLDER...
//
// With --expected, DIR holds for each compressed file of the table the
// Windows bitmap that `tarvo-rle convert --to bmp` wrote of it on Linux,
// under the same name: the pixels through WIC must be exactly its words.
#include "rle_decoder.h"
#include "rle_format.h"
#include "wic_ids.h"

#include <shlwapi.h>
#include <wincodec.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace tarvo;

std::vector<fs::path> folders;
fs::path expectedFolder;

using wic::Com;
using wic::kBgra32;
using wic::kBmpContainer;
using wic::kImagingFactory;
// Our codec's container format.
constexpr GUID kTarvoContainer = wic::kContainerFormat;

// Pictures larger than this are checked for their size and first rows only,
// so that the run under Wine stays short.
constexpr std::uint64_t kWholeCheckPixels = std::uint64_t{2048} * 2048;

std::vector<std::uint8_t> readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The codec's picture in WIC's BGRA: display colours, index 0 transparent.
std::vector<std::uint8_t> expectedBgra(const rle::DecodedImage& image, std::uint32_t rows) {
    std::vector<std::uint8_t> out(4 * std::size_t{image.width} * rows);
    for (std::size_t i = 0; i < out.size() / 4; ++i) {
        const ColourWord w = image.pixels[i];
        const Rgb c = expandColourWord(w);
        out[4 * i] = c.blue;
        out[4 * i + 1] = c.green;
        out[4 * i + 2] = c.red;
        out[4 * i + 3] = w == rle::kBlackWord ? 0 : 255;
    }
    return out;
}

std::uint32_t le(const std::vector<std::uint8_t>& b, std::size_t at, int bytes) {
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | b[at + i];
    return v;
}

// The colour words of a 16-bit 5-6-5 Windows bitmap as the converter writes
// it, rows from the top; empty when the file is not one.
std::vector<ColourWord> bitmapWords(const std::vector<std::uint8_t>& b, std::uint32_t& width,
                                    std::uint32_t& height) {
    if (b.size() < 54 || b[0] != 'B' || b[1] != 'M' || le(b, 28, 2) != 16)
        return {};
    const std::size_t offset = le(b, 10, 4);
    width = le(b, 18, 4);
    const auto rawHeight = static_cast<std::int32_t>(le(b, 22, 4));
    height = static_cast<std::uint32_t>(rawHeight < 0 ? -rawHeight : rawHeight);
    const std::size_t stride = (2 * std::size_t{width} + 3) / 4 * 4;
    if (offset + stride * height > b.size())
        return {};
    std::vector<ColourWord> words(std::size_t{width} * height);
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::uint32_t fileRow = rawHeight < 0 ? y : height - 1 - y;
        for (std::uint32_t x = 0; x < width; ++x)
            words[std::size_t{y} * width + x] =
                static_cast<ColourWord>(le(b, offset + fileRow * stride + 2 * x, 2));
    }
    return words;
}

class Wic : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        ASSERT_TRUE(SUCCEEDED(CoCreateInstance(kImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                               __uuidof(IWICImagingFactory),
                                               reinterpret_cast<void**>(factory.out()))));
    }
    void TearDown() override {
        if (factory.p) {
            factory.p->Release();
            factory.p = nullptr;
        }
        CoUninitialize();
    }

    // Checks one decoder the factory chose for `bytes`; `what` names it.
    void checkDecoder(IWICBitmapDecoder* decoder, const std::vector<std::uint8_t>& bytes,
                      const std::string& what) {
        GUID container{};
        ASSERT_TRUE(SUCCEEDED(decoder->GetContainerFormat(&container))) << what;
        const bool compressed =
            bytes.size() >= 2 && bytes[0] == rle::kMagic0 && bytes[1] == rle::kMagic1;
        if (!compressed) {
            // Ordinary bitmaps stay with the system's decoder.
            if (bytes.size() >= 2 && bytes[0] == 'B' && bytes[1] == 'M') {
                EXPECT_TRUE(IsEqualGUID(container, kBmpContainer)) << what;
            }
            EXPECT_FALSE(IsEqualGUID(container, kTarvoContainer)) << what;
            return;
        }
        ASSERT_TRUE(IsEqualGUID(container, kTarvoContainer)) << what;
        Com<IWICBitmapFrameDecode> frame;
        ASSERT_TRUE(SUCCEEDED(decoder->GetFrame(0, frame.out()))) << what;
        UINT width = 0, height = 0;
        ASSERT_TRUE(SUCCEEDED(frame->GetSize(&width, &height))) << what;
        WICPixelFormatGUID format{};
        ASSERT_TRUE(SUCCEEDED(frame->GetPixelFormat(&format)));
        EXPECT_TRUE(IsEqualGUID(format, kBgra32)) << what;

        const auto reference = rle::RleDecoder{}.decode(bytes);
        if (!reference) {
            // Only a picture larger than the codec decodes gets here: the
            // frame states its size and refuses its pixels.
            ASSERT_EQ(reference.error(), rle::Error::TooLarge) << what;
            BYTE pixel[4];
            const WICRect one{0, 0, 1, 1};
            EXPECT_EQ(frame->CopyPixels(&one, 4, 4, pixel), WINCODEC_ERR_IMAGESIZEOUTOFRANGE)
                << what;
            return;
        }
        ASSERT_EQ(width, reference->width) << what;
        ASSERT_EQ(height, reference->height) << what;
        if (width == 0 || height == 0)
            return;
        const std::uint64_t pixels = std::uint64_t{width} * height;
        const UINT rows = pixels <= kWholeCheckPixels ? height : std::min<UINT>(height, 8);
        const UINT stride = 4 * width;
        std::vector<BYTE> got(std::size_t{stride} * rows);
        const WICRect part{0, 0, static_cast<INT>(width), static_cast<INT>(rows)};
        ASSERT_TRUE(
            SUCCEEDED(frame->CopyPixels(&part, stride, static_cast<UINT>(got.size()), got.data())))
            << what;
        EXPECT_TRUE(got == expectedBgra(reference.value(), rows)) << what;
        checkAgainstLinux(got, width, rows, what);
    }

    // The words WIC gave, packed again from the display colours, against the
    // words of the Linux converter's bitmap of the same file.
    void checkAgainstLinux(const std::vector<BYTE>& bgra, std::uint32_t width, std::uint32_t rows,
                           const std::string& what) {
        if (expectedFolder.empty())
            return;
        const std::string name = what.substr(0, what.find(' '));
        const fs::path expected = expectedFolder / name;
        if (!fs::exists(expected))
            return;
        ++linuxCompared;
        std::uint32_t w = 0, h = 0;
        const auto words = bitmapWords(readFile(expected), w, h);
        ASSERT_FALSE(words.empty()) << what << ": not a 16-bit bitmap";
        ASSERT_EQ(w, width) << what;
        for (std::size_t i = 0; i < std::size_t{width} * rows; ++i) {
            const auto word =
                static_cast<ColourWord>(((bgra[4 * i + 2] >> 3) << 11) |
                                        ((bgra[4 * i + 1] >> 2) << 5) | (bgra[4 * i] >> 3));
            ASSERT_EQ(word, words[i]) << what << " pixel " << i;
        }
    }

    int linuxCompared = 0;

    Com<IWICImagingFactory> factory;
};

std::vector<fs::path> tableFiles() {
    std::vector<fs::path> files;
    for (const auto& folder : folders)
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.is_regular_file())
                files.push_back(entry.path());
    return files;
}

TEST_F(Wic, EveryFileOpensThroughTheDecoderItsBytesName) {
    const auto files = tableFiles();
    ASSERT_FALSE(files.empty()) << "no files named on the command line";
    int compressed = 0;
    for (const auto& path : files) {
        const auto bytes = readFile(path);
        const std::string what = path.filename().string();
        const bool isRl = bytes.size() >= 2 && bytes[0] == 'R' && bytes[1] == 'L';
        compressed += isRl;

        Com<IWICBitmapDecoder> byName;
        const HRESULT named = factory->CreateDecoderFromFilename(
            path.c_str(), nullptr, GENERIC_READ, WICDecodeMetadataCacheOnDemand, byName.out());
        if (isRl && bytes.size() >= rle::kHeaderSize) {
            ASSERT_TRUE(SUCCEEDED(named)) << what << std::hex << " hr " << named;
        }
        if (SUCCEEDED(named))
            checkDecoder(byName.p, bytes, what + " by name");

        Com<IStream> stream;
        stream.p = SHCreateMemStream(bytes.data(), static_cast<UINT>(bytes.size()));
        ASSERT_NE(stream.p, nullptr);
        Com<IWICBitmapDecoder> byStream;
        const HRESULT streamed = factory->CreateDecoderFromStream(
            stream.p, nullptr, WICDecodeMetadataCacheOnDemand, byStream.out());
        EXPECT_EQ(SUCCEEDED(streamed), SUCCEEDED(named)) << what;
        if (SUCCEEDED(streamed))
            checkDecoder(byStream.p, bytes, what + " as a stream");
    }
    EXPECT_GT(compressed, 0) << "the table holds no compressed file";
    if (!expectedFolder.empty()) {
        EXPECT_GT(linuxCompared, 0) << "no file of " << expectedFolder << " was compared";
    }
}

// A file whose header states more pixels than the codec decodes, or a
// stream far longer than its picture needs: what is read and decoded is
// bounded by the header, as on every other reader.
TEST_F(Wic, HostileFilesCostWhatTheirHeaderStates) {
    struct Case {
        const char* name;
        std::uint16_t width, height;
        std::size_t trailing; // zero bytes after the stream's first token
        bool decodes;
    };
    const Case cases[] = {
        {"stated larger than the pixel limit", 65535, 65535, 0, false},
        {"a 4 x 4 picture followed by 64 MiB", 4, 4, std::size_t{64} << 20, true},
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> bytes = {'R',
                                           'L',
                                           0,
                                           0,
                                           static_cast<std::uint8_t>(c.width),
                                           static_cast<std::uint8_t>(c.width >> 8),
                                           static_cast<std::uint8_t>(c.height),
                                           static_cast<std::uint8_t>(c.height >> 8),
                                           1,
                                           0,
                                           0,
                                           0,
                                           0x1F,
                                           0xF8,
                                           0xFF,
                                           0x10};
        bytes.resize(bytes.size() + c.trailing);
        Com<IStream> stream;
        stream.p = SHCreateMemStream(bytes.data(), static_cast<UINT>(bytes.size()));
        Com<IWICBitmapDecoder> decoder;
        ASSERT_TRUE(SUCCEEDED(factory->CreateDecoderFromStream(
            stream.p, nullptr, WICDecodeMetadataCacheOnDemand, decoder.out())))
            << c.name;
        ULARGE_INTEGER at{};
        const LARGE_INTEGER zero{};
        ASSERT_TRUE(SUCCEEDED(stream->Seek(zero, STREAM_SEEK_CUR, &at)));
        const auto header = rle::RleDecoder::readHeader(bytes).value();
        EXPECT_LE(at.QuadPart, rle::usableFileSize(header)) << c.name;
        checkDecoder(decoder.p, bytes, c.name);
        Com<IWICBitmapFrameDecode> frame;
        ASSERT_TRUE(SUCCEEDED(decoder->GetFrame(0, frame.out())));
        Com<IWICBitmapSource> thumbnail;
        EXPECT_EQ(SUCCEEDED(frame->GetThumbnail(thumbnail.out())), c.decodes) << c.name;
    }
}

TEST_F(Wic, ThumbnailIsTheAreaAverageAtMost256Across) {
    // 600 x 10 of one colour word: the thumbnail is 256 x 4 of its colour.
    std::vector<std::uint8_t> bytes = {'R', 'L', 0, 0,    0x58, 0x02, 10,  0, 2,
                                       0,   30,  0, 0x1F, 0xF8, 0xE0, 0x07}; // entry 1: pure green
    bytes.resize(12 + 4 + 30, 0);
    for (int row = 0; row < 10; ++row)
        for (int left = 600; left > 0; left -= 255) {
            bytes.insert(bytes.end(), {0xFE, 1, static_cast<std::uint8_t>(std::min(left, 255))});
        }
    Com<IStream> stream;
    stream.p = SHCreateMemStream(bytes.data(), static_cast<UINT>(bytes.size()));
    Com<IWICBitmapDecoder> decoder;
    ASSERT_TRUE(SUCCEEDED(factory->CreateDecoderFromStream(
        stream.p, nullptr, WICDecodeMetadataCacheOnDemand, decoder.out())));
    Com<IWICBitmapSource> thumbnail;
    ASSERT_TRUE(SUCCEEDED(decoder->GetThumbnail(thumbnail.out())));
    UINT width = 0, height = 0;
    ASSERT_TRUE(SUCCEEDED(thumbnail->GetSize(&width, &height)));
    EXPECT_EQ(width, 256u);
    EXPECT_EQ(height, 4u);
    std::vector<BYTE> bgr(3 * width * height);
    ASSERT_TRUE(SUCCEEDED(
        thumbnail->CopyPixels(nullptr, 3 * width, static_cast<UINT>(bgr.size()), bgr.data())));
    const Rgb green = expandColourWord(0x07E0);
    for (std::size_t i = 0; i < bgr.size(); i += 3) {
        ASSERT_EQ(bgr[i], green.blue);
        ASSERT_EQ(bgr[i + 1], green.green);
        ASSERT_EQ(bgr[i + 2], green.red);
    }
}

TEST_F(Wic, NamesBeyondAnyCodePageOpen) {
    std::vector<std::uint8_t> bytes = {'R', 'L', 0, 0, 2, 0, 1, 0, 1, 0, 0, 0, 0x1F, 0xF8, 0xFF, 2};
    const fs::path dir = fs::temp_directory_path() / L"tarvo-wic-names";
    fs::create_directories(dir);
    // CJK, Cyrillic and a character outside the Basic Multilingual Plane.
    const fs::path path = dir / L"\u4e2d\u0416\U0001F600.bmp";
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
    }
    Com<IWICBitmapDecoder> decoder;
    const HRESULT hr = factory->CreateDecoderFromFilename(
        path.c_str(), nullptr, GENERIC_READ, WICDecodeMetadataCacheOnDemand, decoder.out());
    ASSERT_TRUE(SUCCEEDED(hr));
    checkDecoder(decoder.p, bytes, "wide name");
    decoder.p->Release();
    decoder.p = nullptr;
    fs::remove_all(dir);
}

} // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--expected=", 0) == 0)
            expectedFolder = arg.substr(11);
        else
            folders.emplace_back(arg);
    }
    return RUN_ALL_TESTS();
}
