// The Windows-bitmap writer and reader: every depth written, read back by Qt
// and by ImageMagick, and the file's own depth recovered from its header.
#include "picture_io.h"
#include "process_run.h"
#include "raster_image.h"
#include "test_pictures.h"
#include "windows_bitmap_reader.h"
#include "windows_bitmap_writer.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdint>
#include <string>
#include <vector>

namespace tarvo {
namespace {

std::uint32_t u32(const QByteArray& b, qsizetype at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<std::uint8_t>(b[at + i]);
    return v;
}

std::uint16_t u16(const QByteArray& b, qsizetype at) {
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(b[at]) |
                                      (static_cast<std::uint8_t>(b[at + 1]) << 8));
}

// 13 pixels wide so that every depth's rows need padding to 4 bytes.
constexpr int kWidth = 13;
constexpr int kHeight = 5;

struct DepthCase {
    const char* name;
    PixelDepth depth;
    int bits;
    std::uint32_t compression;
    bool alpha;
};

QImage sourceFor(const DepthCase& c) {
    switch (c.depth) {
    case PixelDepth::Mono1: {
        QImage img(kWidth, kHeight, QImage::Format_Mono);
        img.setColorTable({qRgb(10, 20, 30), qRgb(200, 150, 100)});
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                img.setPixel(x, y, (x * 3 + y) % 2);
        return img;
    }
    case PixelDepth::Indexed4:
    case PixelDepth::Indexed8: {
        const int colours = c.depth == PixelDepth::Indexed4 ? 16 : 256;
        QImage img(kWidth, kHeight, QImage::Format_Indexed8);
        QList<QRgb> table;
        for (int i = 0; i < colours; ++i)
            table.append(qRgb(i, 255 - i, (i * 37) % 256));
        img.setColorTable(table);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                img.setPixel(x, y, static_cast<uint>((x * 7 + y * 31) % colours));
        return img;
    }
    case PixelDepth::Rgb565: {
        // What a compressed file gives: 5-6-5 words.
        QImage img(kWidth, kHeight, QImage::Format_RGB16);
        for (int y = 0; y < kHeight; ++y) {
            auto* line = reinterpret_cast<std::uint16_t*>(img.scanLine(y));
            for (int x = 0; x < kWidth; ++x)
                line[x] = static_cast<std::uint16_t>(0xFFFF - (x * 4099 + y * 977) % 65536);
        }
        return img;
    }
    case PixelDepth::Rgb555: {
        // As Qt reads a 5-5-5 file: channels with the low three bits zero.
        QImage img(kWidth, kHeight, QImage::Format_RGB32);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                img.setPixel(x, y, qRgb((x * 8) % 256, (y * 40) % 256, ((x + y) * 24) % 256));
        return img;
    }
    case PixelDepth::Rgb24:
    case PixelDepth::Rgb32: {
        QImage img(kWidth, kHeight, c.alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                img.setPixel(x, y,
                             qRgba((x * 19 + 1) % 256, (y * 53 + 7) % 256, (x * y * 11) % 256,
                                   c.alpha ? (x * 20 + y) % 256 : 255));
        return img;
    }
    }
    return {};
}

void PrintTo(const DepthCase& c, std::ostream* os) {
    *os << c.name;
}

class DepthTest : public ::testing::TestWithParam<DepthCase> {};

// The header says what it should, Qt reads the same pixels back in the same
// depth, and saving the read-back picture gives the same bytes again.
TEST_P(DepthTest, WritesHeaderAndReadsBackTheSamePixels) {
    const DepthCase& c = GetParam();
    const Picture picture{sourceFor(c), c.depth};
    const QByteArray file = encodeWindowsBitmap(picture);
    ASSERT_FALSE(file.isNull());

    EXPECT_EQ(file.left(2), QByteArray("BM"));
    EXPECT_EQ(u32(file, 2), static_cast<std::uint32_t>(file.size()));
    const std::uint32_t infoSize = u32(file, 14);
    EXPECT_EQ(infoSize, c.alpha ? 108u : 40u);
    EXPECT_EQ(static_cast<std::int32_t>(u32(file, 18)), kWidth);
    EXPECT_EQ(static_cast<std::int32_t>(u32(file, 22)), kHeight); // positive: bottom-up
    EXPECT_EQ(u16(file, 28), c.bits);
    EXPECT_EQ(u32(file, 30), c.compression);
    const std::uint32_t rowBytes = (kWidth * c.bits + 31) / 32 * 4;
    EXPECT_EQ(u32(file, 34), rowBytes * kHeight);
    const std::uint32_t paletteEntries = c.bits <= 8 ? (1u << c.bits) : 0;
    EXPECT_EQ(u32(file, 46), paletteEntries);
    const std::uint32_t masks = (c.compression == 3 && !c.alpha) ? 12 : 0;
    EXPECT_EQ(u32(file, 10), 14 + infoSize + masks + 4 * paletteEntries);
    EXPECT_EQ(u32(file, 10) + rowBytes * kHeight, static_cast<std::uint32_t>(file.size()));
    if (c.depth == PixelDepth::Rgb565) {
        EXPECT_EQ(u32(file, 54), 0xF800u);
        EXPECT_EQ(u32(file, 58), 0x07E0u);
        EXPECT_EQ(u32(file, 62), 0x001Fu);
    }

    PixelDepth readDepth = PixelDepth::Mono1;
    const QImage back = readWindowsBitmap(file, &readDepth);
    ASSERT_FALSE(back.isNull());
    EXPECT_EQ(readDepth, c.depth);
    EXPECT_EQ(back.hasAlphaChannel(), c.alpha);
    const QImage expected = toTrueColour(picture.image);
    const QImage actual = toTrueColour(back);
    ASSERT_EQ(actual.size(), expected.size());
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            ASSERT_EQ(actual.pixel(x, y), expected.pixel(x, y)) << "at " << x << "," << y;

    // Qt puts the lighter colour of a 1-bit palette first and flips the bits
    // to match, so only the pixels are the same there; elsewhere the bytes.
    const QByteArray again = encodeWindowsBitmap(Picture{back, readDepth});
    if (c.depth != PixelDepth::Mono1) {
        EXPECT_EQ(again, file);
    }
    const QImage backAgain = toTrueColour(readWindowsBitmap(again));
    ASSERT_EQ(backAgain.size(), expected.size());
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            ASSERT_EQ(backAgain.pixel(x, y), expected.pixel(x, y)) << "at " << x << "," << y;
}

// ImageMagick, a reader that shares no code with Qt, sees the same pixels.
// 16-bit files are compared as colour words, because ImageMagick widens 5 and
// 6-bit channels by scaling where Qt shifts.
TEST_P(DepthTest, ImageMagickReadsTheSamePixels) {
    const DepthCase& c = GetParam();
    const QString convert = QStandardPaths::findExecutable("convert");
    if (convert.isEmpty())
        GTEST_SKIP() << "ImageMagick's convert is not installed";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const Picture picture{sourceFor(c), c.depth};
    const QString path = dir.filePath("x.bmp");
    ASSERT_FALSE(saveWindowsBitmap(picture, path).has_value());

    test::ProcessOptions options;
    const test::ProcessRun im =
        test::runProcess(convert, {"BMP:" + path, "-depth", "8", "RGBA:-"}, options);
    ASSERT_TRUE(im.ended);
    ASSERT_EQ(im.code, 0) << im.err.toStdString();
    const QByteArray rgba = im.out;
    ASSERT_EQ(rgba.size(), kWidth * kHeight * 4);

    const QImage expected = toTrueColour(picture.image);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const auto* p =
                reinterpret_cast<const std::uint8_t*>(rgba.constData()) + (y * kWidth + x) * 4;
            const QRgb want = expected.pixel(x, y);
            if (c.bits == 16) {
                const bool five = c.depth == PixelDepth::Rgb555;
                ASSERT_EQ(p[0] >> 3, qRed(want) >> 3) << x << "," << y;
                ASSERT_EQ(p[1] >> (five ? 3 : 2), qGreen(want) >> (five ? 3 : 2)) << x << "," << y;
                ASSERT_EQ(p[2] >> 3, qBlue(want) >> 3) << x << "," << y;
            } else {
                ASSERT_EQ(qRgba(p[0], p[1], p[2], p[3]), want) << x << "," << y;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryDepth, DepthTest,
                         ::testing::Values(DepthCase{"mono1", PixelDepth::Mono1, 1, 0, false},
                                           DepthCase{"indexed4", PixelDepth::Indexed4, 4, 0, false},
                                           DepthCase{"indexed8", PixelDepth::Indexed8, 8, 0, false},
                                           DepthCase{"rgb555", PixelDepth::Rgb555, 16, 0, false},
                                           DepthCase{"rgb565", PixelDepth::Rgb565, 16, 3, false},
                                           DepthCase{"rgb24", PixelDepth::Rgb24, 24, 0, false},
                                           DepthCase{"rgb32", PixelDepth::Rgb32, 32, 0, false},
                                           DepthCase{"argb32", PixelDepth::Rgb32, 32, 3, true}),
                         [](const auto& param) { return std::string(param.param.name); });

// A 2 x 1 16-bit file written by hand: the same two words mean different
// colours in the two layouts, so the depth must come from the header.
QByteArray sixteenBitFile(bool bitfields, std::uint16_t first, std::uint16_t second) {
    QByteArray b;
    auto put16 = [&b](std::uint32_t v) {
        b.append(static_cast<char>(v & 0xFF));
        b.append(static_cast<char>((v >> 8) & 0xFF));
    };
    auto put32 = [&](std::uint32_t v) {
        put16(v & 0xFFFF);
        put16(v >> 16);
    };
    const std::uint32_t offset = 14 + 40 + (bitfields ? 12 : 0);
    b.append("BM");
    put32(offset + 4);
    put32(0);
    put32(offset);
    put32(40);
    put32(2);
    put32(1);
    put16(1);
    put16(16);
    put32(bitfields ? 3 : 0);
    put32(4);
    put32(2835);
    put32(2835);
    put32(0);
    put32(0);
    if (bitfields) {
        put32(0xF800);
        put32(0x07E0);
        put32(0x001F);
    }
    put16(first);
    put16(second);
    return b;
}

TEST(BitmapHeader, SixteenBitLayoutsAreTakenFromTheHeader) {
    PixelDepth depth = PixelDepth::Rgb24;
    // 0x7C00 is full red in 5-5-5; 0xF800 is full red in 5-6-5.
    QImage rgb = readWindowsBitmap(sixteenBitFile(false, 0x7C00, 0x03E0), &depth);
    ASSERT_FALSE(rgb.isNull());
    EXPECT_EQ(depth, PixelDepth::Rgb555);
    EXPECT_EQ(rgb.pixel(0, 0), qRgb(248, 0, 0));
    EXPECT_EQ(rgb.pixel(1, 0), qRgb(0, 248, 0));

    QImage fields = readWindowsBitmap(sixteenBitFile(true, 0xF800, 0x07E0), &depth);
    ASSERT_FALSE(fields.isNull());
    EXPECT_EQ(depth, PixelDepth::Rgb565);
    EXPECT_EQ(fields.pixel(0, 0), qRgb(248, 0, 0));
    EXPECT_EQ(fields.pixel(1, 0), qRgb(0, 252, 0));

    // Written back in the recorded depth: the same words.
    const QByteArray again = encodeWindowsBitmap(Picture{rgb, PixelDepth::Rgb555});
    EXPECT_EQ(u16(again, static_cast<qsizetype>(u32(again, 10))), 0x7C00);
    EXPECT_EQ(u16(again, static_cast<qsizetype>(u32(again, 10)) + 2), 0x03E0);
}

TEST(BitmapReader, OnlyWindowsBitmapsPass) {
    // A PNG, whatever its name would be, is no Windows bitmap.
    QImage png(3, 2, QImage::Format_RGB32);
    png.fill(qRgb(1, 2, 3));
    QByteArray pngBytes;
    {
        QBuffer buffer(&pngBytes);
        ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
        ASSERT_TRUE(png.save(&buffer, "PNG"));
    }
    EXPECT_TRUE(readWindowsBitmap(pngBytes).isNull());
    // Nor is a compressed file, nor a truncated bitmap header.
    EXPECT_TRUE(
        readWindowsBitmap(QByteArray::fromHex("524C000002000100020000001FF800F8FE0102")).isNull());
    const QByteArray bmp = encodeWindowsBitmap(Picture{png, PixelDepth::Rgb24});
    EXPECT_TRUE(readWindowsBitmap(bmp.left(20)).isNull());
    EXPECT_FALSE(readWindowsBitmap(bmp).isNull());
    // Qt's reader would take a file cut short and show whatever memory held
    // for the missing rows: every depth is refused one byte short.
    for (const PixelDepth depth :
         {PixelDepth::Mono1, PixelDepth::Indexed4, PixelDepth::Indexed8, PixelDepth::Rgb555,
          PixelDepth::Rgb565, PixelDepth::Rgb24, PixelDepth::Rgb32}) {
        const QByteArray whole = encodeWindowsBitmap(Picture{png, depth});
        EXPECT_FALSE(readWindowsBitmap(whole).isNull()) << bitsPerPixel(depth);
        EXPECT_TRUE(readWindowsBitmap(whole.left(whole.size() - 1)).isNull())
            << bitsPerPixel(depth);
        const LoadResult cut = loadPictureFromBytes(whole.left(whole.size() - 1));
        EXPECT_EQ(cut.kind, PictureKind::NotAPicture);
        EXPECT_TRUE(cut.message.contains("cut short")) << cut.message.toStdString();
    }
}

// A 4 x 2 run-length bitmap (BI_RLE8) whose stream paints the bottom row and
// ends: the top row is index 0, never what the allocation held. The test runs
// with heap perturbation on (see test_main.cpp), so memory that nobody
// cleared is not zero.
TEST(BitmapReader, PixelsARunLengthStreamSkipsAreIndexZero) {
    const QByteArray file = QByteArray::fromHex("424d"
                                                "44000000"
                                                "00000000"
                                                "3e000000"
                                                "28000000"
                                                "04000000"
                                                "02000000"
                                                "0100"
                                                "0800"
                                                "01000000"
                                                "06000000"
                                                "130b0000"
                                                "130b0000"
                                                "02000000"
                                                "00000000"
                                                "03020100"
                                                "326496ff" // palette: two entries
                                                "0401"
                                                "0000"
                                                "0001");
    PixelDepth depth = PixelDepth::Rgb24;
    const QImage img = readWindowsBitmap(file, &depth);
    ASSERT_FALSE(img.isNull());
    EXPECT_EQ(depth, PixelDepth::Indexed8);
    ASSERT_EQ(img.size(), QSize(4, 2));
    for (int x = 0; x < 4; ++x) {
        EXPECT_EQ(img.pixel(x, 1), qRgb(150, 100, 50)) << x;
        EXPECT_EQ(img.pixelIndex(x, 0), 0) << x;
    }
}

TEST(BitmapWriter, NullImageGivesNoFile) {
    EXPECT_TRUE(encodeWindowsBitmap(Picture{}).isNull());
}

// The status bar's colour count of a Windows bitmap: distinct colours as
// shown, whatever the layout Qt's reader gave.
TEST(ImageColours, CountsTheColoursShown) {
    struct Case {
        const char* name;
        QImage image;
        std::uint32_t colours;
    };
    // 7000 colours besides black, in more rows than one band of the count.
    const QImage many = test::distinctColours(7000);
    // A colour table of four entries, two of them used.
    QImage indexed(3, 70, QImage::Format_Indexed8);
    indexed.setColorTable({qRgb(1, 2, 3), qRgb(4, 5, 6), qRgb(7, 8, 9), qRgb(10, 11, 12)});
    indexed.fill(2);
    indexed.setPixel(1, 69, 0);
    // One colour at two opacities, and a second colour.
    QImage alpha(2, 2, QImage::Format_ARGB32);
    alpha.fill(qRgba(200, 100, 50, 255));
    alpha.setPixel(0, 0, qRgba(200, 100, 50, 128));
    alpha.setPixel(1, 1, qRgba(0, 0, 255, 255));
    // 5-6-5 words 0xFFFF and 0xFFDF, which differ after the expansion.
    QImage words(2, 1, QImage::Format_RGB16);
    reinterpret_cast<quint16*>(words.scanLine(0))[0] = 0xFFFF;
    reinterpret_cast<quint16*>(words.scanLine(0))[1] = 0xFFDF;
    QImage rgb888(130, 1, QImage::Format_RGB888);
    for (int x = 0; x < 130; ++x)
        rgb888.setPixel(x, 0, qRgb(x, 255 - x, 7));
    const Case cases[] = {
        {"7000 colours and black, over 64 rows", many, 7001},
        {"8 bits, two of four entries used", indexed, 2},
        {"alpha not counted", alpha, 2},
        {"RGB16", words, 2},
        {"24 bits", rgb888, 130},
        {"one pixel", QImage(1, 1, QImage::Format_RGB32), 1},
        {"no picture", QImage(), 0},
    };
    ASSERT_GT(many.height(), 64);
    for (const Case& c : cases)
        EXPECT_EQ(countImageColours(c.image), c.colours) << c.name;
}

} // namespace
} // namespace tarvo
