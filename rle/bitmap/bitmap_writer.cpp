/*
 * Turns a BitmapPicture into the bytes of a Windows-bitmap file. layoutOf checks the picture and
 * works out the header kind, compression, row padding, offsets and total size, with a fileSize of
 * 0 meaning the picture has no file. All three public functions go through it, so the size that is
 * reported and the bytes that are written agree. writeWithLayout then emits the headers, masks and
 * palette through ByteWriter, and hands each row to writeRow, last source row first.
 */
#include "bitmap_writer.h"

#include "rle_format.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

namespace tarvo::bmp {

namespace {

constexpr std::uint32_t kBiRgb = 0;
constexpr std::uint32_t kBiBitfields = 3;
constexpr std::size_t kFileHeaderSize = 14;
constexpr std::size_t kInfoHeaderSize = 40; // BITMAPINFOHEADER
constexpr std::size_t kV4HeaderSize = 108;  // BITMAPV4HEADER, the first with an alpha mask
constexpr std::uint32_t kSrgbColourSpace = 0x73524742; // 'sRGB'

// Writes little-endian integers one after the other.
class ByteWriter {
public:
    // No bound is checked here; the caller's buffer must hold the whole layout's fileSize bytes.
    explicit ByteWriter(std::uint8_t* out) : out_(out) {}
    void u8(std::uint8_t v) { *out_++ = v; }
    void u16(std::uint16_t v) {
        u8(static_cast<std::uint8_t>(v));
        u8(static_cast<std::uint8_t>(v >> 8));
    }
    void u32(std::uint32_t v) {
        u16(static_cast<std::uint16_t>(v));
        u16(static_cast<std::uint16_t>(v >> 16));
    }

private:
    std::uint8_t* out_;
};

struct Layout {
    std::size_t headerSize = kInfoHeaderSize;
    std::uint32_t compression = kBiRgb;
    std::size_t maskBytes = 0;
    std::uint64_t rowBytes = 0;
    std::uint64_t dataOffset = 0;
    std::uint64_t imageBytes = 0;
    std::uint64_t fileSize = 0; // 0: the picture has no file
};

bool knownDepth(int bits) {
    return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

// Any failed check returns the default Layout, whose fileSize of 0 tells every caller there is no
// file.
Layout layoutOf(const BitmapPicture& p) {
    Layout l;
    if (p.width == 0 || p.height == 0 || p.data == nullptr || !knownDepth(p.bitsPerPixel))
        return l;
    const bool indexed = p.bitsPerPixel <= 8;
    // Depths of 8 bits or fewer need palette indices, and the deeper ones need colour pixels; a
    // mismatch either way gives no file.
    if (indexed != (p.pixels == SourcePixels::Indices))
        return l;
    if (indexed && p.palette.size() > (std::size_t{1} << p.bitsPerPixel))
        return l;
    const bool alpha = p.bitsPerPixel == 32 && p.alpha;
    if ((p.bitsPerPixel == 16 && p.rgb565) || alpha)
        l.compression = kBiBitfields;
    if (alpha)
        l.headerSize = kV4HeaderSize;
    // Separate masks follow the 40-byte header only for 16-bit 5-6-5; the alpha case carries its
    // masks inside the version 4 header instead.
    l.maskBytes = (l.compression == kBiBitfields && !alpha) ? 12 : 0;
    // Each row is padded up to a multiple of 4 bytes: width 3 at 24 bits gives (72 + 31) / 32 * 4
    // = 12 bytes.
    l.rowBytes =
        (std::uint64_t{p.width} * static_cast<std::uint64_t>(p.bitsPerPixel) + 31) / 32 * 4;
    // For example, 8 bits with a 256-entry palette gives 14 + 40 + 0 + 1024 = 1078.
    l.dataOffset = kFileHeaderSize + l.headerSize + l.maskBytes +
                   4 * static_cast<std::uint64_t>(indexed ? p.palette.size() : 0);
    l.imageBytes = l.rowBytes * p.height;
    const std::uint64_t fileSize = l.dataOffset + l.imageBytes;
    // The total must fit both the format's 32-bit size field and this machine's size_t.
    if (fileSize > std::numeric_limits<std::uint32_t>::max() ||
        fileSize > std::numeric_limits<std::size_t>::max())
        return l;
    l.fileSize = fileSize;
    return l;
}

// One true-colour pixel of a source row, 8 bits a channel.
struct Colour {
    std::uint8_t red, green, blue, alpha;
};

// The Indices case is never reached from writeRow, which handles indexed depths itself; it falls
// through to opaque black.
Colour colourAt(SourcePixels kind, const std::uint8_t* row, std::uint32_t x) {
    switch (kind) {
    case SourcePixels::ColourWords: {
        ColourWord w;
        std::memcpy(&w, row + 2 * std::size_t{x}, sizeof w);
        const Rgb c = expandColourWord(w);
        return {c.red, c.green, c.blue, 0xFF};
    }
    case SourcePixels::Argb32: {
        std::uint32_t v;
        std::memcpy(&v, row + 4 * std::size_t{x}, sizeof v);
        return {static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
                static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 24)};
    }
    case SourcePixels::Rgba8888: {
        const std::uint8_t* px = row + 4 * std::size_t{x};
        return {px[0], px[1], px[2], px[3]};
    }
    case SourcePixels::Indices:
        break;
    }
    return {0, 0, 0, 0xFF};
}

void writeRow(const BitmapPicture& p, const std::uint8_t* line, std::uint8_t* r,
              std::size_t rowBytes) {
    const std::uint32_t cols = p.width;
    const int bits = p.bitsPerPixel;
    // At 8 bits the indices are copied as they are, and only the padding is zeroed.
    if (bits == 8) {
        std::memcpy(r, line, cols);
        std::memset(r + cols, 0, rowBytes - cols);
        return;
    }
    // The packed and true-colour depths below set bits or bytes in place, so the row, padding
    // included, starts out zeroed.
    std::memset(r, 0, rowBytes);
    if (bits == 4) {
        for (std::uint32_t x = 0; x < cols; ++x)
            r[x / 2] |= static_cast<std::uint8_t>((line[x] & 0x0F) << ((x % 2) ? 0 : 4));
        return;
    }
    if (bits == 1) {
        for (std::uint32_t x = 0; x < cols; ++x)
            if (line[x] & 1)
                r[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
        return;
    }
    // When the source's words are already 5-6-5 they are the file's pixels; only their byte order
    // may have to change.
    if (bits == 16 && p.rgb565 && p.pixels == SourcePixels::ColourWords) {
        // The picture's own colour words are the file's.
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(r, line, 2 * std::size_t{cols});
        } else {
            for (std::uint32_t x = 0; x < cols; ++x) {
                ColourWord w;
                std::memcpy(&w, line + 2 * std::size_t{x}, sizeof w);
                r[2 * x] = static_cast<std::uint8_t>(w);
                r[2 * x + 1] = static_cast<std::uint8_t>(w >> 8);
            }
        }
        return;
    }
    const bool alpha = bits == 32 && p.alpha;
    for (std::uint32_t x = 0; x < cols; ++x) {
        const Colour c = colourAt(p.pixels, line, x);
        if (bits == 16) {
            const std::uint16_t word =
                p.rgb565 ? packColourWord(c.red, c.green, c.blue)
                         : static_cast<std::uint16_t>(((c.red >> 3) << 10) | ((c.green >> 3) << 5) |
                                                      (c.blue >> 3));
            r[2 * x] = static_cast<std::uint8_t>(word);
            r[2 * x + 1] = static_cast<std::uint8_t>(word >> 8);
        } else {
            // The 24-bit and 32-bit pixels are stored as blue, green, red, then the fourth byte.
            std::uint8_t* px = r + std::size_t{x} * static_cast<std::size_t>(bits / 8);
            px[0] = c.blue;
            px[1] = c.green;
            px[2] = c.red;
            if (bits == 32)
                px[3] = alpha ? c.alpha : 0;
        }
    }
}

void writeWithLayout(const BitmapPicture& p, const Layout& l, std::uint8_t* out) {
    const bool indexed = p.bitsPerPixel <= 8;
    const std::size_t paletteSize = indexed ? p.palette.size() : 0;
    ByteWriter w(out);
    // BITMAPFILEHEADER
    w.u8('B');
    w.u8('M');
    // These casts lose nothing, because layoutOf already gave no file to any size past 32 bits.
    w.u32(static_cast<std::uint32_t>(l.fileSize));
    w.u32(0);
    w.u32(static_cast<std::uint32_t>(l.dataOffset));
    // BITMAPINFOHEADER; positive height: rows bottom-up
    w.u32(static_cast<std::uint32_t>(l.headerSize));
    w.u32(p.width);
    w.u32(p.height);
    w.u16(1);
    w.u16(static_cast<std::uint16_t>(p.bitsPerPixel));
    w.u32(l.compression);
    w.u32(static_cast<std::uint32_t>(l.imageBytes));
    w.u32(static_cast<std::uint32_t>(std::max(0, p.dotsPerMeterX)));
    w.u32(static_cast<std::uint32_t>(std::max(0, p.dotsPerMeterY)));
    // The number of colours used is the palette's length, and 0 important colours means all of
    // them.
    w.u32(static_cast<std::uint32_t>(paletteSize));
    w.u32(0);
    if (l.maskBytes) {
        w.u32(0xF800);
        w.u32(0x07E0);
        w.u32(0x001F);
    }
    if (l.headerSize == kV4HeaderSize) {
        // The masks give red, green, blue and alpha, and they match the blue, green, red, alpha
        // bytes that writeRow stores, read as a little-endian word.
        w.u32(0x00FF0000);
        w.u32(0x0000FF00);
        w.u32(0x000000FF);
        w.u32(0xFF000000);
        w.u32(kSrgbColourSpace);
        for (int i = 0; i < 9 + 3; ++i) // end points and gamma, unused with sRGB
            w.u32(0);
    }
    // Each 0xAARRGGBB entry goes out as blue, green, red and a zero byte.
    for (std::size_t i = 0; i < paletteSize; ++i) {
        const std::uint32_t c = p.palette[i];
        w.u8(static_cast<std::uint8_t>(c));
        w.u8(static_cast<std::uint8_t>(c >> 8));
        w.u8(static_cast<std::uint8_t>(c >> 16));
        w.u8(0);
    }
    const auto rowBytes = static_cast<std::size_t>(l.rowBytes);
    std::uint8_t* r = out + l.dataOffset;
    // The loop counts y down from height - 1 to 0, so the top source row lands last in the file.
    // Decrementing in the test stops it at 0 without wrapping the unsigned counter.
    for (std::uint32_t y = p.height; y-- > 0; r += rowBytes)
        writeRow(p, p.data + std::size_t{y} * p.stride, r, rowBytes);
}

} // namespace

std::uint64_t bitmapFileSize(const BitmapPicture& picture) {
    return layoutOf(picture).fileSize;
}

void writeBitmap(const BitmapPicture& picture, std::uint8_t* out) {
    const Layout l = layoutOf(picture);
    // A picture that has no file leaves `out` untouched.
    if (l.fileSize != 0)
        writeWithLayout(picture, l, out);
}

rle::ByteBuffer encodeBitmap(const BitmapPicture& picture) {
    rle::ByteBuffer out;
    const Layout l = layoutOf(picture);
    if (l.fileSize == 0)
        return out;
    // Every byte of this buffer, the row padding included, is written by writeWithLayout.
    out.resizeForOverwrite(static_cast<std::size_t>(l.fileSize));
    writeWithLayout(picture, l, out.data());
    return out;
}

} // namespace tarvo::bmp
