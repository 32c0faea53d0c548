// The load-one-file path, the decoded picture's words, the allocation limit
// and the two atomic saves.
#include "atomic_save.h"
#include "compressed_colours.h"
#include "file_access.h"
#include "picture_io.h"
#include "qt_test_files.h"
#include "windows_bitmap_writer.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvo {
namespace {

// Decodes the hex spelling of a test file into its bytes, two digits to a byte, so each file can
// be written out in full in one string.
QByteArray hex(const char* h) {
    return QByteArray::fromHex(h);
}

// 2 x 1, two entries (entry 0, pure red), one run of two red pixels.
const char* const kTwoRed = "524C000002000100020000001FF800F8FE0102";

using test::readFile;
using test::TemporaryFolder;
using test::writeFile;

// Lists every name in the folder, hidden and system ones included, leaving out only . and .., so a
// temporary left behind by a save shows up in the comparisons even if its name starts with a dot.
QStringList entries(const QTemporaryDir& dir) {
    return QDir(dir.path())
        .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// Encodes the image as PNG into memory, giving the bytes of a real non-bitmap file without
// touching the disk.
QByteArray pngBytes(const QImage& image) {
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return out;
}

// A compressed picture of every colour word in scan order, odd width.
rle::DecodedImage wordsPicture(std::uint32_t width, std::uint32_t height) {
    rle::DecodedImage d;
    d.width = width;
    d.height = height;
    // Each word is i times 2654435761, wrapped to 32 bits, then shifted right by 16, which
    // scatters neighbouring words: i = 0 gives 0, and i = 1 gives 0x9E37. The loop bound is the
    // 32-bit product of width and height.
    for (std::uint32_t i = 0; i < width * height; ++i)
        d.pixels.push_back(static_cast<ColourWord>(i * 2654435761u >> 16));
    return d;
}

// Runs through each outcome of loading one path: nothing there, a compressed file, a PNG with and
// without other formats, a Windows bitmap, text, a folder and a device.
TEST(Load, EachKindOfFile) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());

    // a.bmp was never written, so the load reports Unreadable and carries a reason rather than an
    // empty message.
    const LoadResult compressed = loadPicture(dir.filePath("a.bmp"));
    EXPECT_EQ(compressed.kind, PictureKind::Unreadable);
    EXPECT_FALSE(compressed.message.isEmpty());

    ASSERT_TRUE(writeFile(dir.filePath("red.bmp"), hex(kTwoRed)));
    const LoadResult red = loadPicture(dir.filePath("red.bmp"));
    ASSERT_EQ(red.kind, PictureKind::Compressed);
    EXPECT_EQ(red.picture.depth, PixelDepth::Rgb565);
    ASSERT_EQ(red.picture.image.format(), QImage::Format_RGB16);
    ASSERT_EQ(red.picture.image.size(), QSize(2, 1));
    // The RGB16 scanline is read as raw 16-bit words, so the check is against the decoded words
    // themselves; 0xF800 has all five red bits set and no green or blue.
    const auto* words = reinterpret_cast<const std::uint16_t*>(red.picture.image.constScanLine(0));
    EXPECT_EQ(words[0], 0xF800);
    EXPECT_EQ(words[1], 0xF800);
    ASSERT_TRUE(red.compressed.has_value());
    EXPECT_EQ(red.compressed->colourCount, 2u);
    // The expected stream start and the colour count of 2 are those of kTwoRed's own bytes, and
    // the parsed header reports the same count.
    EXPECT_EQ(red.compressed->streamStart, 16u);
    EXPECT_TRUE(red.compressed->pixels.empty()); // moved into the image
    ASSERT_TRUE(red.header.has_value());
    EXPECT_EQ(red.header->colourCount, 2);

    // A PNG named .bmp: not a Windows bitmap, and other formats only on request.
    QImage img(4, 3, QImage::Format_RGB32);
    img.fill(qRgb(9, 8, 7));
    ASSERT_TRUE(writeFile(dir.filePath("png.bmp"), pngBytes(img)));
    // Without acceptOtherFormats the name's .bmp does not help: PNG content is NotAPicture. With
    // it the PNG loads as OtherPicture, and its RGB32 image is reported at the Rgb24 depth.
    EXPECT_EQ(loadPicture(dir.filePath("png.bmp")).kind, PictureKind::NotAPicture);
    const LoadResult other = loadPicture(dir.filePath("png.bmp"), {.acceptOtherFormats = true});
    ASSERT_EQ(other.kind, PictureKind::OtherPicture);
    EXPECT_EQ(other.picture.depth, PixelDepth::Rgb24);
    EXPECT_EQ(other.picture.image.pixel(3, 2), qRgb(9, 8, 7));

    // Saving the grey RGB32 image at Indexed8 depth writes an 8-bit file, and the loader reports
    // both the depth and the file's 8 bits per pixel. The compressed header stays empty for a
    // Windows bitmap.
    const QByteArray bmp = encodeWindowsBitmap(Picture{img, PixelDepth::Indexed8});
    ASSERT_TRUE(writeFile(dir.filePath("w.bmp"), bmp));
    const LoadResult windows = loadPicture(dir.filePath("w.bmp"));
    ASSERT_EQ(windows.kind, PictureKind::WindowsBitmap);
    EXPECT_EQ(windows.picture.depth, PixelDepth::Indexed8);
    EXPECT_EQ(windows.fileBitsPerPixel, 8);
    EXPECT_FALSE(windows.header.has_value());

    // Text is refused even when other formats are accepted, so acceptOtherFormats widens what
    // counts as a picture but does not turn every file into one.
    ASSERT_TRUE(writeFile(dir.filePath("text.bmp"), "just some text, no picture"));
    EXPECT_EQ(loadPicture(dir.filePath("text.bmp"), {.acceptOtherFormats = true}).kind,
              PictureKind::NotAPicture);

    // A folder named like a bitmap is Unreadable rather than NotAPicture, and its message contains
    // the folder's name.
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder.bmp"));
    const LoadResult folder = loadPicture(dir.filePath("folder.bmp"));
    EXPECT_EQ(folder.kind, PictureKind::Unreadable);
    EXPECT_TRUE(folder.message.contains("folder"));

    // A device is refused before reading: /dev/zero would never end.
    if (QFileInfo::exists("/dev/zero")) {
        const LoadResult device = loadPicture("/dev/zero");
        EXPECT_EQ(device.kind, PictureKind::Unreadable);
        EXPECT_TRUE(device.message.contains("regular file"));
    }
}

TEST(Load, PicturesOverTheLimitAreTooLargeWithTheirSize) {
    // 1000 x 3000 compressed, stated only: refused before any raster exists.
    const LoadResult rle =
        loadPictureFromBytes(hex("524C0000E803B80B010000001FF8FF00"), {.maxPixels = 2'000'000});
    // The size stated in the header is reported even though no raster was made: 1000 × 3000 is
    // 3,000,000 pixels, over the 2,000,000 allowed. The header is still returned.
    EXPECT_EQ(rle.kind, PictureKind::TooLarge);
    EXPECT_EQ(rle.statedSize, QSize(1000, 3000));
    EXPECT_TRUE(rle.message.contains("1000 × 3000")) << rle.message.toStdString();
    ASSERT_TRUE(rle.header.has_value());

    // 40 × 30 is 1200 pixels, so a limit of 1199 refuses it and 1200 loads it: a picture of
    // exactly maxPixels is allowed. The file's 24 bits per pixel are reported even on refusal.
    QImage img(40, 30, QImage::Format_RGB32);
    img.fill(Qt::gray);
    const QByteArray bmp = encodeWindowsBitmap(Picture{img, PixelDepth::Rgb24});
    const LoadResult windows = loadPictureFromBytes(bmp, {.maxPixels = 1199});
    EXPECT_EQ(windows.kind, PictureKind::TooLarge);
    EXPECT_EQ(windows.statedSize, QSize(40, 30));
    EXPECT_EQ(windows.fileBitsPerPixel, 24);
    EXPECT_FALSE(windows.header.has_value());
    EXPECT_EQ(loadPictureFromBytes(bmp, {.maxPixels = 1200}).kind, PictureKind::WindowsBitmap);

    // The same limit applies to other formats, so a PNG cannot get round it.
    const LoadResult png =
        loadPictureFromBytes(pngBytes(img), {.maxPixels = 1199, .acceptOtherFormats = true});
    EXPECT_EQ(png.kind, PictureKind::TooLarge);
}

TEST(Load, ZeroSizedCompressedPictureHasNoImage) {
    // A compressed file that states a zero size still counts as Compressed. It gives a null image
    // rather than an error.
    const LoadResult r = loadPictureFromBytes(hex("524C000000000500010000001FF8FF00"));
    EXPECT_EQ(r.kind, PictureKind::Compressed);
    EXPECT_TRUE(r.picture.image.isNull());
}

TEST(DecodedImage, WordsAreTheDecodersWords) {
    // The width of 7 makes each 14-byte row shorter than the 4-byte-aligned scanline QImage keeps.
    // Each row is therefore read through constScanLine and indexed by y * 7 + x, which would catch
    // a copy that ignored the padding.
    const rle::DecodedImage d = wordsPicture(7, 5);
    const QImage img = imageFromDecoded(d);
    ASSERT_EQ(img.format(), QImage::Format_RGB16);
    ASSERT_EQ(img.size(), QSize(7, 5));
    for (int y = 0; y < 5; ++y) {
        const auto* line = reinterpret_cast<const std::uint16_t*>(img.constScanLine(y));
        for (int x = 0; x < 7; ++x)
            ASSERT_EQ(line[x], d.pixels[static_cast<std::size_t>(y * 7 + x)]);
    }
    // Expanded without filling the low bits, so packing gives the word back.
    const QImage rgb = toTrueColour(img);
    // Packing the expanded red, green and blue back into a word must give the decoder's word. For
    // example, 0xFFFF expands to (248, 252, 248), whose top 5, 6 and 5 bits are all ones again.
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x) {
            const QRgb c = rgb.pixel(x, y);
            ASSERT_EQ(packColourWord(static_cast<std::uint8_t>(qRed(c)),
                                     static_cast<std::uint8_t>(qGreen(c)),
                                     static_cast<std::uint8_t>(qBlue(c))),
                      d.pixels[static_cast<std::size_t>(y * 7 + x)]);
        }
}

TEST(DecodedImage, TakenRasterKeepsTheWords) {
    // An even width shares the decoder's buffer; an odd one is copied.
    for (std::uint32_t width : {7u, 8u}) {
        // expected holds a copy of the words, taken before takeDecodedImage empties d.pixels.
        rle::Raster expected;
        QImage img;
        {
            // d lives only in this block, so by the time the image is read the decoder's object is
            // gone. An image sharing its buffer must keep that buffer alive by itself.
            rle::DecodedImage d = wordsPicture(width, 5);
            expected = d.pixels;
            img = takeDecodedImage(d);
            EXPECT_TRUE(d.pixels.empty()) << width;
        }
        ASSERT_EQ(img.format(), QImage::Format_RGB16);
        ASSERT_EQ(img.size(), QSize(static_cast<int>(width), 5));
        // copy() makes a deep copy, so the words are read from pixels that have certainly been
        // copied out of whatever buffer the image holds.
        const QImage copy = img.copy();
        for (int y = 0; y < 5; ++y) {
            const auto* line = reinterpret_cast<const std::uint16_t*>(copy.constScanLine(y));
            for (std::uint32_t x = 0; x < width; ++x)
                ASSERT_EQ(line[x], expected[y * width + x]) << width;
        }
    }
}

// Qt's allocation limit is global, so the fixture records it when the test object is built and
// restores it in TearDown. Without this, a lowered limit would carry into every later test.
class AllocationLimit : public ::testing::Test {
protected:
    void TearDown() override { QImageReader::setAllocationLimit(saved_); }
    int saved_ = QImageReader::allocationLimit();
};

TEST_F(AllocationLimit, QtsRefusalIsAnErrorNotACrash) {
    // Qt counts this limit in megabytes, so 1 stands for the 1 MiB in the comment below.
    QImageReader::setAllocationLimit(1);
    // 1024 x 1024 words: 2 MiB, over a 1 MiB limit.
    rle::DecodedImage d;
    d.width = d.height = 1024;
    d.pixels.assign(1024u * 1024u, 0x1234);
    // Both ways of building an image hit Qt's refusal and return a null image instead of failing
    // harder.
    EXPECT_TRUE(imageFromDecoded(d).isNull());
    rle::DecodedImage taken = d;
    EXPECT_TRUE(takeDecodedImage(taken).isNull());
    const auto encoded = rle::RleEncoder::encode(rle::WordView{1024, 1024, d.pixels.data(), 1024});
    ASSERT_TRUE(encoded.ok());
    const QByteArray bytes(reinterpret_cast<const char*>(encoded->bytes.data()),
                           static_cast<qsizetype>(encoded->bytes.size()));
    // No maxPixels is given here, so TooLarge comes from Qt's allocation refusal; the stated size
    // and a reason are still reported.
    const LoadResult r = loadPictureFromBytes(bytes);
    EXPECT_EQ(r.kind, PictureKind::TooLarge);
    EXPECT_EQ(r.statedSize, QSize(1024, 1024));
    EXPECT_FALSE(r.message.isEmpty());
}

// Every picture within the pixel limit loads, in the layouts that take the
// most bytes a pixel: 32-bit, and rows of one pixel padded to 4 bytes.
TEST_F(AllocationLimit, EveryPictureWithinMaxPixelsLoads) {
    // Qt's limit is raised to fit maxPixels pixels in the widest layouts. 1024 × 1024 ARGB32 takes
    // 4 MiB, and 1 × 2^20 mono rows, each padded to 4 bytes, take 4 MiB too.
    const std::uint64_t maxPixels = 1u << 20;
    setImageAllocationLimit(maxPixels);
    const LoadOptions options{.maxPixels = maxPixels};

    QImage wide(1024, 1024, QImage::Format_ARGB32);
    wide.fill(qRgba(1, 2, 3, 4));
    EXPECT_EQ(
        loadPictureFromBytes(encodeWindowsBitmap(Picture{wide, PixelDepth::Rgb32}), options).kind,
        PictureKind::WindowsBitmap);

    QImage thin(1, 1 << 20, QImage::Format_Mono);
    thin.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
    thin.fill(1);
    EXPECT_EQ(
        loadPictureFromBytes(encodeWindowsBitmap(Picture{thin, PixelDepth::Mono1}), options).kind,
        PictureKind::WindowsBitmap);

    // Compressed sides stop at 65535: 16 x 65535 is just under the limit.
    std::vector<ColourWord> words(16u * 65535u, 0x1234);
    // 16 × 65535 is 1,048,560 pixels, 16 below the 1,048,576 limit, with the height at the largest
    // side a compressed file can state.
    const auto encoded = rle::RleEncoder::encode(rle::WordView{16, 65535, words.data(), 16});
    ASSERT_TRUE(encoded.ok());
    const QByteArray bytes(reinterpret_cast<const char*>(encoded->bytes.data()),
                           static_cast<qsizetype>(encoded->bytes.size()));
    EXPECT_EQ(loadPictureFromBytes(bytes, options).kind, PictureKind::Compressed);
}

TEST(Save, CompressedSaveConvertsTo24BitsInPlaceAndKeepsTheWords) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // saveCompressed changes the picture in place, converting it to 24 bits, and reports through
    // the pointer how many colours the written palette holds.
    Picture picture{imageFromDecoded(wordsPicture(9, 4)), PixelDepth::Rgb565};
    const QImage before = picture.image;
    std::uint32_t colours = 0;
    const QString path = dir.filePath("out.bmp");
    ASSERT_FALSE(saveCompressed(picture, path, &colours).has_value());
    EXPECT_EQ(picture.depth, PixelDepth::Rgb24);
    EXPECT_EQ(picture.image.format(), QImage::Format_BGR888);
    // 0xFFFF is (248, 252, 248) after the conversion, as the format expands it.
    EXPECT_EQ(toTrueColour(picture.image).pixel(0, 0), toTrueColour(before).pixel(0, 0));

    const LoadResult back = loadPicture(path);
    ASSERT_EQ(back.kind, PictureKind::Compressed);
    ASSERT_TRUE(back.compressed.has_value());
    EXPECT_EQ(back.compressed->colourCount, colours);
    // 18 bytes are the nine 16-bit words of a row, without the scanline padding. They must match
    // the pictures saved before, so the trip from 16 to 24 bits and back loses no word.
    for (int y = 0; y < 4; ++y)
        EXPECT_EQ(
            QByteArray(reinterpret_cast<const char*>(back.picture.image.constScanLine(y)), 18),
            QByteArray(reinterpret_cast<const char*>(before.constScanLine(y)), 18));
    EXPECT_EQ(entries(dir), QStringList{"out.bmp"});
}

TEST(Save, FailedSavesLeaveTheOldFileAndNoTemporary) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("old.bmp");
    const QByteArray old("the old file");
    ASSERT_TRUE(writeFile(path, old));

    // Every colour word in one picture: one more than the palette holds.
    std::vector<ColourWord> all(65536);
    // 256 × 256 is 65536 pixels, so each colour word from 0 to 65535 appears exactly once.
    for (std::size_t i = 0; i < all.size(); ++i)
        all[i] = static_cast<ColourWord>(i);
    rle::DecodedImage d;
    d.width = d.height = 256;
    d.pixels.assign(all.begin(), all.end());
    Picture every{imageFromDecoded(d), PixelDepth::Rgb565};
    const auto tooMany = saveCompressed(every, path);
    ASSERT_TRUE(tooMany.has_value());
    EXPECT_TRUE(tooMany->contains("colours")) << tooMany->toStdString();
    // The refused save leaves the old file's bytes as they were.
    EXPECT_EQ(readFile(path), old);

    // A folder cannot be replaced by a file.
    ASSERT_TRUE(QDir(dir.path()).mkdir("sub"));
    QImage img(2, 2, QImage::Format_RGB32);
    img.fill(Qt::red);
    // Saving onto a folder's name fails with a non-empty reason rather than replacing or entering
    // the folder.
    const auto onFolder = saveWindowsBitmap(Picture{img, PixelDepth::Rgb24}, dir.filePath("sub"));
    ASSERT_TRUE(onFolder.has_value());
    EXPECT_FALSE(onFolder->isEmpty());

    // A folder that does not exist: the reason is the system's.
    const auto missing =
        saveWindowsBitmap(Picture{img, PixelDepth::Rgb24}, dir.filePath("none/x.bmp"));
    ASSERT_TRUE(missing.has_value());
    EXPECT_FALSE(missing->isEmpty());

    // A picture with no image is refused as well, and the old file still holds its original bytes
    // after every failure above.
    EXPECT_EQ(saveWindowsBitmap(Picture{}, path).has_value(), true);
    EXPECT_EQ(readFile(path), old);
    // Only the old file and the folder remain, and the folder is still empty, so no failed save
    // left a temporary in either place.
    EXPECT_EQ(entries(dir), (QStringList{"old.bmp", "sub"}));
    EXPECT_TRUE(QDir(dir.filePath("sub")).isEmpty());
}

TEST(Save, WindowsBitmapSaveReplacesTheFile) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("x.bmp");
    ASSERT_TRUE(writeFile(path, "the old file"));
    const Picture picture{imageFromDecoded(wordsPicture(3, 3)), PixelDepth::Rgb565};
    // The file on disk afterwards is exactly what encodeWindowsBitmap gives, and only x.bmp
    // remains in the folder.
    ASSERT_FALSE(saveWindowsBitmap(picture, path).has_value());
    EXPECT_EQ(readFile(path), encodeWindowsBitmap(picture));
    EXPECT_EQ(entries(dir), QStringList{"x.bmp"});
}

// The batch converter's saves: new files without the disk flush, files that
// exist (or links) through QSaveFile as always.
TEST(Save, WhenReplacingSyncsOnlyOverAnExistingFile) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const Picture picture{imageFromDecoded(wordsPicture(3, 3)), PixelDepth::Rgb565};
    const QByteArray expected = encodeWindowsBitmap(picture);

    // A new file: whole, under its name only, with the permissions any new
    // file gets (not those of a private temporary).
    ASSERT_FALSE(saveWindowsBitmap(picture, dir.filePath("flushed.bmp")).has_value());
    ASSERT_FALSE(
        saveWindowsBitmap(picture, dir.filePath("new.bmp"), SaveSync::WhenReplacing).has_value());
    EXPECT_EQ(readFile(dir.filePath("new.bmp")), expected);
    EXPECT_EQ(QFileInfo(dir.filePath("new.bmp")).permissions(),
              QFileInfo(dir.filePath("flushed.bmp")).permissions());

    // An existing file keeps its permissions.
    const QString kept = dir.filePath("kept.bmp");
    ASSERT_TRUE(writeFile(kept, "the old file"));
    // Owner read and write only. QFileInfo then also reports the User flags, because the test's
    // own user owns the file.
    ASSERT_TRUE(QFile::setPermissions(kept, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    ASSERT_FALSE(saveWindowsBitmap(picture, kept, SaveSync::WhenReplacing).has_value());
    EXPECT_EQ(readFile(kept), expected);
    EXPECT_EQ(QFileInfo(kept).permissions(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                 QFileDevice::ReadUser | QFileDevice::WriteUser);
    // A link to an existing file is replaced through; a dangling link is
    // refused, as cp does: it could name a file anywhere.
    ASSERT_TRUE(writeFile(dir.filePath("target.bmp"), "the old target"));
    // Saving through the link must leave link.bmp a link and put the new bytes into target.bmp.
    ASSERT_TRUE(QFile::link(dir.filePath("target.bmp"), dir.filePath("link.bmp")));
    ASSERT_FALSE(
        saveWindowsBitmap(picture, dir.filePath("link.bmp"), SaveSync::WhenReplacing).has_value());
    EXPECT_TRUE(QFileInfo(dir.filePath("link.bmp")).isSymLink());
    EXPECT_EQ(readFile(dir.filePath("target.bmp")), expected);
    // planted.bmp does not exist, so the link dangles. With either sync choice the save is refused
    // with this exact message, and planted.bmp is never created.
    ASSERT_TRUE(QFile::link(dir.filePath("planted.bmp"), dir.filePath("dangling.bmp")));
    for (const SaveSync sync : {SaveSync::WhenReplacing, SaveSync::Always}) {
        const auto refused = saveWindowsBitmap(picture, dir.filePath("dangling.bmp"), sync);
        ASSERT_TRUE(refused.has_value());
        EXPECT_EQ(*refused, "not writing through dangling symlink");
        EXPECT_FALSE(QFileInfo::exists(dir.filePath("planted.bmp")));
    }

    // A missing folder: the system's reason, and nothing made.
    const auto missing =
        saveWindowsBitmap(picture, dir.filePath("none/x.bmp"), SaveSync::WhenReplacing);
    ASSERT_TRUE(missing.has_value());
    EXPECT_FALSE(missing->isEmpty());
    // The listing shows that no temporary was left and that nothing named none was made.
    EXPECT_EQ(entries(dir), (QStringList{"dangling.bmp", "flushed.bmp", "kept.bmp", "link.bmp",
                                         "new.bmp", "target.bmp"}));
}

// Names as bytes: what Qt would decode lossily comes back byte for byte.
TEST(FileNames, EveryNameRoundTripsAsBytes) {
    const QByteArray names[] = {
        "plain.bmp",
        "caf\xc3\xa9.bmp",           // valid UTF-8
        "smile\xf0\x9f\x98\x80.bmp", // valid, outside the basic plane
        "bad\xff.bmp",
        "half\xc3.bmp",             // a sequence cut short
        "long\xc0\xaf.bmp",         // an overlong '/'
        "sur\xed\xa0\x80.bmp",      // an encoded surrogate
        "high\xf4\x90\x80\x80.bmp", // past U+10FFFF
    };
    for (const QByteArray& bytes : names) {
        // Each name, valid or not as UTF-8, must come back as the same bytes after the trip
        // through QString.
        const QString name = fileNameFromBytes(bytes);
        EXPECT_EQ(fileNameToBytes(name), bytes) << bytes.toHex().toStdString();
    }
    EXPECT_EQ(fileNameFromBytes("caf\xc3\xa9.bmp"), QString::fromUtf8("caf\xc3\xa9.bmp"));
    // Valid UTF-8 decodes as Qt decodes it, while an invalid byte such as 0xFF becomes the lone
    // surrogate 0xDC00 plus that byte, here 0xDCFF.
    EXPECT_EQ(fileNameFromBytes("bad\xff.bmp"), QStringLiteral("bad") + QChar(0xDCFF) + ".bmp");
}

// A file named with a byte that is not UTF-8 loads, is saved new (both ways)
// and is replaced, under its own bytes.
TEST(FileNames, NamesThatAreNotUtf8LoadAndSave) {
    TemporaryFolder dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray folder = QFile::encodeName(dir.path()) + "/";
    // put and get use POSIX calls directly, so the names' bytes reach the file system unchanged
    // and do not go through a QString.
    auto put = [](const QByteArray& name, const QByteArray& bytes) {
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, bytes.constData(), static_cast<std::size_t>(bytes.size())),
                  bytes.size());
        ::close(fd);
    };
    auto get = [](const QByteArray& name) {
        QByteArray out;
        const int fd = ::open(name.constData(), O_RDONLY);
        // A file that cannot be opened reads as empty, so a file that was not written shows up as
        // a mismatch rather than stopping the test.
        if (fd < 0)
            return out;
        char buffer[4096];
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
            out.append(buffer, n);
        ::close(fd);
        return out;
    };
    const Picture picture{imageFromDecoded(wordsPicture(3, 3)), PixelDepth::Rgb565};
    const QByteArray expected = encodeWindowsBitmap(picture);
    put(folder + "in\xff.bmp", expected);
    const LoadResult r = loadPicture(fileNameFromBytes(folder + "in\xff.bmp"));
    ASSERT_EQ(r.kind, PictureKind::WindowsBitmap) << r.message.toStdString();

    for (const SaveSync sync : {SaveSync::WhenReplacing, SaveSync::Always}) {
        // The sync value's number goes into the name, giving out\xfe0.bmp and out\xfe1.bmp, one
        // file for each sync choice.
        const QByteArray out = folder + "out\xfe" + QByteArray::number(int(sync)) + ".bmp";
        ASSERT_FALSE(saveWindowsBitmap(picture, fileNameFromBytes(out), sync).has_value());
        EXPECT_EQ(get(out), expected);
    }
    // Replacing keeps the old file's permissions, and leaves no temporary.
    const QByteArray old = folder + "old\xfd.bmp";
    put(old, "the old file");
    // The old file is set to 0600 so that keeping its mode is visible: a new file would get the
    // default permissions instead.
    ASSERT_EQ(::chmod(old.constData(), 0600), 0);
    for (const SaveSync sync : {SaveSync::WhenReplacing, SaveSync::Always}) {
        ASSERT_FALSE(saveWindowsBitmap(picture, fileNameFromBytes(old), sync).has_value());
        EXPECT_EQ(get(old), expected);
        struct stat status {};
        ASSERT_EQ(::stat(old.constData(), &status), 0);
        // Only the permission bits, 07777, are compared, so the file-type bits in st_mode do not
        // matter.
        EXPECT_EQ(status.st_mode & 07777, 0600u);
    }
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(folder.toStdString()))
        left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    // The literal is split after \xfe because a hex escape takes every hex digit that follows it,
    // and 0 is one, so "\xfe0" would be read as one longer escape. The four names must be the only
    // entries.
    EXPECT_EQ(left, (std::vector<std::string>{"in\xff.bmp", "old\xfd.bmp",
                                              "out\xfe"
                                              "0.bmp",
                                              "out\xfe"
                                              "1.bmp"}));
}

} // namespace
} // namespace tarvo
