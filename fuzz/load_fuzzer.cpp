// The load-one-file path on arbitrary bytes, as Open, a drop and the command
// line run it: Qt's Windows-bitmap reader first, then the RLE decoder. Every
// picture it accepts must also survive our Windows-bitmap writer and reader
// with its size kept, and every pixel must be set: the same input decoded
// with the heap filled two different ways gives the same picture.
#include "fuzz_check.h"
#include "heap_fill.h"
#include "picture_io.h"
#include "windows_bitmap_reader.h"
#include "windows_bitmap_writer.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

namespace {

// The same bound as the decoder target: every header path is reachable, and
// no single input takes a second under the sanitizers.
constexpr std::uint64_t kFuzzMaxPixels = std::uint64_t{1} << 16;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tarvo::setImageAllocationLimit(kFuzzMaxPixels);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tarvo;
    // fromRawData: the reader sees the fuzzer's own buffer, so ASan catches a
    // read one byte past it.
    const QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    LoadOptions options;
    options.maxPixels = kFuzzMaxPixels;
    // Fresh heap blocks hold one byte for the first decode and another for
    // the second: a pixel the reader leaves unset differs between the two.
    const bool filled = heapfill::set(0x11);
    const LoadResult result = loadPictureFromBytes(bytes, options);
    if (filled && !result.picture.image.isNull()) {
        heapfill::set(0x77);
        const LoadResult again = loadPictureFromBytes(bytes, options);
        TARVO_FUZZ_CHECK(again.kind == result.kind);
        TARVO_FUZZ_CHECK(again.picture.image == result.picture.image);
    }

    switch (result.kind) {
    case PictureKind::Compressed:
        TARVO_FUZZ_CHECK(result.compressed.has_value());
        TARVO_FUZZ_CHECK(size >= 12 && data[0] == 0x52 && data[1] == 0x4C);
        if (!result.picture.image.isNull()) {
            TARVO_FUZZ_CHECK(result.picture.image.width() == int(result.compressed->width));
            TARVO_FUZZ_CHECK(result.picture.image.height() == int(result.compressed->height));
        }
        break;
    case PictureKind::WindowsBitmap:
        TARVO_FUZZ_CHECK(!result.picture.image.isNull());
        break;
    case PictureKind::TooLarge:
        TARVO_FUZZ_CHECK(!result.message.isEmpty());
        return 0;
    default:
        return 0;
    }
    if (result.picture.image.isNull())
        return 0;

    const QByteArray written = encodeWindowsBitmap(result.picture);
    TARVO_FUZZ_CHECK(!written.isNull());
    PixelDepth depth{};
    const QImage back = readWindowsBitmap(written, &depth);
    TARVO_FUZZ_CHECK(!back.isNull());
    TARVO_FUZZ_CHECK(back.size() == result.picture.image.size());
    TARVO_FUZZ_CHECK(depth == result.picture.depth);
    return 0;
}
