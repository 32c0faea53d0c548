// Damaged Windows bitmaps: every pixel of every picture the reader hands out
// is set, whatever the heap held before. Pixels the file does not supply are
// index 0 in a palette picture and black otherwise.
#include "damaged_bitmaps.h"
#include "heap_fill.h"
#include "picture_io.h"
#include "windows_bitmap_writer.h"

#include <gtest/gtest.h>

namespace tarvo {
namespace {

struct Decoded {
    PictureKind kind = PictureKind::NotAPicture;
    QImage image;
    QByteArray written; // the Windows bitmap the picture saves as
};

Decoded decodeUnder(int fill, const QByteArray& bytes) {
    EXPECT_TRUE(heapfill::set(fill)) << "this build cannot fill the heap";
    Decoded d;
    LoadResult r = loadPictureFromBytes(bytes, {.acceptOtherFormats = true});
    d.kind = r.kind;
    if (!r.picture.image.isNull()) {
        // A deep copy, made while the same byte fills the heap.
        d.image = r.picture.image.copy();
        d.written = encodeWindowsBitmap(r.picture);
    }
    return d;
}

// The fill the test program's main sets for every test.
constexpr int kDefaultFill = 165;

TEST(DamagedBitmap, EveryPixelIsTheSameWhateverTheHeapHeld) {
    int loaded = 0;
    for (const damaged::DamagedBitmap& c : damaged::damagedBitmaps()) {
        SCOPED_TRACE(c.name.toStdString());
        const Decoded a = decodeUnder(17, c.bytes);
        const Decoded b = decodeUnder(119, c.bytes);
        heapfill::set(kDefaultFill);
        ASSERT_EQ(a.kind, b.kind);
        ASSERT_EQ(a.image.isNull(), b.image.isNull());
        if (a.image.isNull())
            continue;
        ++loaded;
        EXPECT_TRUE(a.image == b.image) << "the pixels differ";
        EXPECT_TRUE(a.written == b.written) << "the saved files differ";
    }
    // Most of them load: a reader that refused every damaged file would pass
    // the comparison without showing anything.
    EXPECT_GT(loaded, 30);
}

// A palette picture's every index names a colour, and one the file's table
// lacks is drawn opaque black: QImage answers such a pixel as transparent in
// pixel() and opaque in a conversion, and compares it by reading past its
// table.
TEST(DamagedBitmap, EveryIndexHasAColour) {
    int indexed = 0;
    for (const damaged::DamagedBitmap& c : damaged::damagedBitmaps()) {
        SCOPED_TRACE(c.name.toStdString());
        const LoadResult r = loadPictureFromBytes(c.bytes, {.acceptOtherFormats = true});
        const QImage& image = r.picture.image;
        if (image.isNull() || image.depth() > 8)
            continue;
        ++indexed;
        const QImage shown = image.convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                ASSERT_LT(image.pixelIndex(x, y), image.colorCount()) << x << "," << y;
                ASSERT_EQ(image.pixel(x, y), shown.pixel(x, y)) << x << "," << y;
            }
        }
    }
    EXPECT_GT(indexed, 10);
}

// The file the fault was found with: an 8-bit file whose offset (54) does
// not count its 256-entry table, as long as the offset and the rows need.
// The guard against short files counts from the offset and lets it through;
// Qt reads the table, then what is left: the bottom row and part of the next.
TEST(DamagedBitmap, PixelsBehindAnUncountedTableAreIndexZero) {
    damaged::Layout layout;
    layout.bits = 8;
    layout.paletteEntries = 256;
    const int width = damaged::kWidth;
    const int height = damaged::kHeight;
    QByteArray file = damaged::bitmapFile(layout, width, height, false);
    file.truncate(14 + 40 + width * height);
    const LoadResult r = loadPictureFromBytes(file);
    ASSERT_EQ(r.kind, PictureKind::WindowsBitmap) << r.message.toStdString();
    const QImage& image = r.picture.image;
    ASSERT_EQ(image.format(), QImage::Format_Indexed8);
    const int supplied = width * height - 1024; // rows are stored bottom-up
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int k = (height - 1 - y) * width + x;
            const int want = k < supplied ? static_cast<std::uint8_t>(file[14 + 40 + 1024 + k]) : 0;
            ASSERT_EQ(image.pixelIndex(x, y), want) << x << "," << y;
        }
    }
}

// 32 bits with bit fields: the masks the offset does not count take the
// rows' last 12 bytes, and the row that lacks them is black.
TEST(DamagedBitmap, RowsBehindUncountedMasksAreBlack) {
    damaged::Layout layout;
    layout.bits = 32;
    layout.compression = 3;
    const QByteArray whole = damaged::bitmapFile(layout, damaged::kWidth, damaged::kHeight, false);
    const LoadResult r = loadPictureFromBytes(whole.left(whole.size() - 12));
    ASSERT_EQ(r.kind, PictureKind::WindowsBitmap) << r.message.toStdString();
    const QImage image = r.picture.image.convertToFormat(QImage::Format_ARGB32);
    for (int x = 0; x < image.width(); ++x)
        ASSERT_EQ(image.pixel(x, 0), qRgb(0, 0, 0)) << x; // the top row comes last
    EXPECT_NE(image.pixel(0, 1), qRgb(0, 0, 0));
}

} // namespace
} // namespace tarvo
