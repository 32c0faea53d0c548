// The Qt-free Windows-bitmap writer on its own: the layouts the web page
// hands it (a canvas's RGBA bytes, a compressed picture's colour words) and
// the pictures it refuses. The Qt side's depths are compared with Qt's own
// reading in tests/imageio.
#include "bitmap_writer.h"
#include "rle_format.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace tarvo {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::uint32_t u32(const Bytes& b, std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t{b[at + 3]} << 24);
}

Bytes fileOf(const bmp::BitmapPicture& p) {
    const rle::ByteBuffer out = bmp::encodeBitmap(p);
    EXPECT_EQ(out.size(), bmp::bitmapFileSize(p));
    return out;
}

// Three pixels a row, two rows: every row needs padding at every depth.
const std::array<ColourWord, 6> kWords = {0xF800, 0x07E0, 0x001F, 0xFFFF, 0x0000, 0x8410};
const std::array<std::uint8_t, 24> kRgba = {
    1,   2,   3,   40,  4, 5, 6, 50, 7,   8,  9,  60, // top row
    250, 251, 252, 255, 0, 0, 0, 0,  128, 64, 32, 1,  // bottom row
};

struct Case {
    std::string name;
    bmp::SourcePixels pixels;
    int bits;
    bool rgb565;
    bool alpha;
    std::uint32_t headerSize;
    std::uint32_t compression;
    Bytes rows; // the pixel rows as the file holds them: bottom row first
};

TEST(BitmapWriter, TrueColourLayouts) {
    const std::vector<Case> cases = {
        // A compressed picture's words are the 5-6-5 file's, masks after the header.
        {"words to 5-6-5",
         bmp::SourcePixels::ColourWords,
         16,
         true,
         false,
         40,
         3,
         {0xFF, 0xFF, 0x00, 0x00, 0x10, 0x84, 0, 0, 0x00, 0xF8, 0xE0, 0x07, 0x1F, 0x00, 0, 0}},
        // Expanded with the low bits zero: the display colours, 0xFFFF as 248, 252, 248.
        {"words to 24 bits",
         bmp::SourcePixels::ColourWords,
         24,
         false,
         false,
         40,
         0,
         {248, 252, 248, 0, 0,   0, 128, 128, 128, 0, 0, 0,
          0,   0,   248, 0, 252, 0, 248, 0,   0,   0, 0, 0}},
        {"words to 5-5-5",
         bmp::SourcePixels::ColourWords,
         16,
         false,
         false,
         40,
         0,
         {0xFF, 0x7F, 0x00, 0x00, 0x10, 0x42, 0, 0, 0x00, 0x7C, 0xE0, 0x03, 0x1F, 0x00, 0, 0}},
        // A canvas's bytes: blue first in the file, alpha dropped.
        {"canvas to 24 bits",
         bmp::SourcePixels::Rgba8888,
         24,
         false,
         false,
         40,
         0,
         {252, 251, 250, 0, 0, 0, 32, 64, 128, 0, 0, 0, 3, 2, 1, 6, 5, 4, 9, 8, 7, 0, 0, 0}},
        {"canvas to 32 bits with alpha",
         bmp::SourcePixels::Rgba8888,
         32,
         false,
         true,
         108,
         3,
         {252, 251, 250, 255, 0, 0, 0, 0, 32, 64, 128, 1, 3, 2, 1, 40, 6, 5, 4, 50, 9, 8, 7, 60}},
        {"canvas to 32 bits, no alpha",
         bmp::SourcePixels::Rgba8888,
         32,
         false,
         false,
         40,
         0,
         {252, 251, 250, 0, 0, 0, 0, 0, 32, 64, 128, 0, 3, 2, 1, 0, 6, 5, 4, 0, 9, 8, 7, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bmp::BitmapPicture p;
        p.width = 3;
        p.height = 2;
        p.bitsPerPixel = c.bits;
        p.rgb565 = c.rgb565;
        p.alpha = c.alpha;
        p.pixels = c.pixels;
        p.dotsPerMeterX = 2835;
        p.dotsPerMeterY = -1;
        if (c.pixels == bmp::SourcePixels::ColourWords) {
            p.data = reinterpret_cast<const std::uint8_t*>(kWords.data());
            p.stride = 3 * sizeof(ColourWord);
        } else {
            p.data = kRgba.data();
            p.stride = 12;
        }
        const Bytes file = fileOf(p);
        ASSERT_GT(file.size(), 54u);
        EXPECT_EQ(file[0], 'B');
        EXPECT_EQ(file[1], 'M');
        EXPECT_EQ(u32(file, 2), file.size());
        EXPECT_EQ(u32(file, 14), c.headerSize);
        EXPECT_EQ(u32(file, 18), 3u);
        EXPECT_EQ(u32(file, 22), 2u);
        EXPECT_EQ(file[28], c.bits);
        EXPECT_EQ(u32(file, 30), c.compression);
        EXPECT_EQ(u32(file, 34), c.rows.size());
        EXPECT_EQ(u32(file, 38), 2835u);
        EXPECT_EQ(u32(file, 42), 0u); // a negative resolution is left out
        const std::uint32_t offset = u32(file, 10);
        EXPECT_EQ(Bytes(file.begin() + offset, file.end()), c.rows);
        if (c.rgb565) {
            EXPECT_EQ(u32(file, 54), 0xF800u);
            EXPECT_EQ(u32(file, 58), 0x07E0u);
            EXPECT_EQ(u32(file, 62), 0x001Fu);
        }
        if (c.alpha) {
            EXPECT_EQ(u32(file, 66), 0xFF000000u);
        }
    }
}

// 1 and 4 bits pack indices from the high bits, with the palette before the rows.
TEST(BitmapWriter, PaletteLayouts) {
    const std::array<std::uint8_t, 10> indices = {1, 0, 1, 1, 0, 0, 15, 2, 0, 9};
    const std::array<std::uint32_t, 2> palette = {0xFF102030, 0xFFA0B0C0};
    bmp::BitmapPicture p;
    p.width = 5;
    p.height = 2;
    p.pixels = bmp::SourcePixels::Indices;
    p.data = indices.data();
    p.stride = 5;
    p.palette = palette;

    p.bitsPerPixel = 1;
    Bytes file = fileOf(p);
    ASSERT_EQ(file.size(), 14u + 40 + 8 + 8);
    EXPECT_EQ(u32(file, 46), 2u);
    EXPECT_EQ(Bytes(file.begin() + 54, file.begin() + 62),
              (Bytes{0x30, 0x20, 0x10, 0, 0xC0, 0xB0, 0xA0, 0}));
    // Bottom row 0 15 2 0 9: only the low bit counts.
    EXPECT_EQ(Bytes(file.begin() + 62, file.end()), (Bytes{0x48, 0, 0, 0, 0xB0, 0, 0, 0}));

    p.bitsPerPixel = 4;
    file = fileOf(p);
    ASSERT_EQ(file.size(), 14u + 40 + 8 + 8);
    EXPECT_EQ(Bytes(file.begin() + 62, file.end()),
              (Bytes{0x0F, 0x20, 0x90, 0, 0x10, 0x11, 0x00, 0}));
}

TEST(BitmapWriter, PicturesWithoutAFile) {
    const std::array<std::uint8_t, 16> data{};
    const std::array<std::uint32_t, 3> palette{};
    struct Refused {
        std::string name;
        std::uint32_t width, height;
        int bits;
        bmp::SourcePixels pixels;
        std::size_t paletteSize;
    };
    const std::vector<Refused> cases = {
        {"no width", 0, 2, 24, bmp::SourcePixels::Rgba8888, 0},
        {"no height", 2, 0, 24, bmp::SourcePixels::Rgba8888, 0},
        {"unknown depth", 2, 2, 12, bmp::SourcePixels::Rgba8888, 0},
        {"indices at 24 bits", 2, 2, 24, bmp::SourcePixels::Indices, 0},
        {"colours at 8 bits", 2, 2, 8, bmp::SourcePixels::Argb32, 0},
        {"three entries at 1 bit", 2, 2, 1, bmp::SourcePixels::Indices, 3},
        // 65535 x 65535 at 32 bits is past the 32-bit size field.
        {"too large", 65535, 65535, 32, bmp::SourcePixels::Rgba8888, 0},
    };
    for (const Refused& c : cases) {
        SCOPED_TRACE(c.name);
        bmp::BitmapPicture p;
        p.width = c.width;
        p.height = c.height;
        p.bitsPerPixel = c.bits;
        p.pixels = c.pixels;
        p.data = data.data();
        p.stride = 8;
        p.palette = std::span<const std::uint32_t>(palette.data(), c.paletteSize);
        EXPECT_EQ(bmp::bitmapFileSize(p), 0u);
        EXPECT_TRUE(bmp::encodeBitmap(p).empty());
    }
}

} // namespace
} // namespace tarvo
