// The page's side of the codec: a few C functions over rle/ for the
// WebAssembly module, called from tarvo.js. Each call leaves its outcome in
// one slot of the module (the last decoded picture, the last written file),
// which the script reads through the getters before the next call. The page
// keeps a compressed picture as its file and decodes it again whenever it
// needs the pixels: a decode takes a few milliseconds, where keeping every
// opened picture's raster would cost memory the tab touches for the first
// time, at several milliseconds a megabyte on a virtual machine. The script
// owns the input buffers it allocates with malloc.
#include "bitmap_writer.h"
#include "colour_words.h"
#include "rle_decoder.h"
#include "rle_encoder.h"
#include "rle_format.h"
#include "save_messages.h"
#include "save_pipeline.h"

#include <emscripten/emscripten.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

using namespace tarvo;

// The last decoded picture, and its display colours (red, green, blue,
// alpha bytes, as a canvas takes them) in a buffer that only grows, so that
// the next picture's colours go into memory already touched.
rle::DecodedImage decoded;
std::unique_ptr<std::uint8_t[]> colours;
std::size_t coloursSize = 0;

// The last file written.
struct Written {
    rle::ByteBuffer bytes;
    std::uint32_t colourCount = 0;
} written;

// The picture of the last prepare call, its colour words made, waiting for
// the page's question before it is encoded.
rle::PreparedPicture prepared;

// The last text asked for, kept until the next.
std::string text;

// What the calls answer: 0 for success, else the codec's error plus one.
int failed(rle::Error e) {
    return static_cast<int>(e) + 1;
}

// The display colours of the last decoded picture, with a table of all
// 65536 words: one load a pixel.
const std::uint8_t* expandToRgba(const rle::DecodedImage& image) {
    static std::vector<std::uint32_t> table;
    if (table.empty()) {
        table.resize(65536);
        for (std::uint32_t w = 0; w < 65536; ++w) {
            const Rgb c = expandColourWord(static_cast<ColourWord>(w));
            // Little-endian, as WebAssembly always is: red in the lowest byte.
            table[w] = c.red | (c.green << 8) | (c.blue << 16) | 0xFF000000u;
        }
    }
    const std::size_t n = image.pixels.size();
    if (4 * n > coloursSize) {
        colours.reset();
        colours.reset(new std::uint8_t[4 * n]);
        coloursSize = 4 * n;
    }
    const ColourWord* src = image.pixels.data();
    for (std::size_t i = 0; i < n; ++i)
        std::memcpy(colours.get() + 4 * i, &table[src[i]], 4);
    return colours.get();
}

int keepPrepared(rle::Result<rle::PreparedPicture> result) {
    prepared = {};
    if (!result.ok())
        return failed(result.error());
    prepared = std::move(result.value());
    return 0;
}

} // namespace

extern "C" {

// Decodes a compressed file of `size` bytes at `bytes`. 0, or the error
// plus one: 1 not compressed, 2 over `maxPixels` (or out of memory).
EMSCRIPTEN_KEEPALIVE int tarvo_decode(const std::uint8_t* bytes, std::size_t size,
                                      double maxPixels) {
    decoded = {};
    try {
        rle::DecodeLimits limits;
        limits.maxPixels = static_cast<std::uint64_t>(maxPixels);
        auto result = rle::RleDecoder(limits).decode({bytes, size});
        if (!result.ok())
            return failed(result.error());
        decoded = std::move(result.value());
    } catch (const std::bad_alloc&) {
        decoded = {};
        return failed(rle::Error::TooLarge);
    }
    return 0;
}

// The display colours of the last decoded picture, valid until the next
// call of this; null when it ran out of memory.
EMSCRIPTEN_KEEPALIVE const std::uint8_t* tarvo_decoded_rgba() {
    try {
        return expandToRgba(decoded);
    } catch (const std::bad_alloc&) {
        colours.reset();
        coloursSize = 0;
        return nullptr;
    }
}

// The header of a compressed file, without decoding it: 0 when it is one.
EMSCRIPTEN_KEEPALIVE int tarvo_read_header(const std::uint8_t* bytes, std::size_t size,
                                           std::uint32_t* fields) {
    const auto header = rle::RleDecoder::readHeader({bytes, size});
    if (!header.ok())
        return failed(header.error());
    fields[0] = header->width;
    fields[1] = header->height;
    fields[2] = header->colourCount;
    return 0;
}

EMSCRIPTEN_KEEPALIVE std::uint32_t tarvo_decoded_width() {
    return decoded.width;
}
EMSCRIPTEN_KEEPALIVE std::uint32_t tarvo_decoded_height() {
    return decoded.height;
}
EMSCRIPTEN_KEEPALIVE std::uint32_t tarvo_decoded_colours() {
    return decoded.colourCount;
}

// The save pipeline in two steps, as the page's "Save RLE" asks its
// question between them: prepare the picture's colour words (the last
// decoded picture's, or a canvas's pixels, where alpha below half becomes
// index 0, as in every writer from pixels with alpha), read the count, then
// encode, reduced to fit the 3000-entry readers or not.
EMSCRIPTEN_KEEPALIVE int tarvo_prepare_decoded() {
    return keepPrepared(rle::preparePicture(
        rle::WordView{decoded.width, decoded.height, decoded.pixels.data(), decoded.width}));
}

EMSCRIPTEN_KEEPALIVE int tarvo_prepare_rgba(const std::uint8_t* rgba, std::uint32_t width,
                                            std::uint32_t height) {
    return keepPrepared(rle::preparePicture(
        rle::Rgba32View{width, height, rgba, std::size_t{width} * 4, rle::ChannelOrder::Rgba}));
}

// 1 when the prepared picture's file fits the 3000-entry readers as it is.
EMSCRIPTEN_KEEPALIVE int tarvo_prepared_fits() {
    return prepared.colours.fitsLegacyReaders() ? 1 : 0;
}

// Encodes the prepared picture, reduced to fit the 3000-entry readers when
// `reduce` is not 0, into the slot of the last file written; the prepared
// picture is spent.
EMSCRIPTEN_KEEPALIVE int tarvo_encode_prepared(int reduce) {
    rle::SaveOptions options;
    if (reduce)
        options.reduce = rle::kFitLegacyReaders;
    auto saved = rle::encodePrepared(prepared, options);
    prepared = {};
    if (!saved.ok())
        return failed(saved.error());
    written.bytes = std::move(saved.value().bytes);
    written.colourCount = saved.value().entriesAfter;
    return 0;
}

// The words the page shows, from the codec's one copy (save_messages.h,
// rle_error.h), valid until the next of these calls: 0 the question for the
// prepared picture, 1 the line under it, 2 to 4 its answers (reduce, keep
// all, cancel), 5 the warning for a file of `number` palette entries, 6 the
// message of the codec's error `number` plus one.
EMSCRIPTEN_KEEPALIVE const char* tarvo_text(int which, std::uint32_t number) {
    switch (which) {
    case 0:
        text = rle::colourQuestion(prepared.colours);
        break;
    case 1:
        text = rle::colourQuestionDetail();
        break;
    case 2:
        text = rle::reduceAnswer();
        break;
    case 3:
        text = rle::keepAllAnswer();
        break;
    case 4:
        text = rle::cancelAnswer();
        break;
    case 5:
        text = rle::paletteWarning(number);
        break;
    case 6:
        text = number >= 1 ? rle::errorMessage(static_cast<rle::Error>(number - 1)) : "";
        break;
    default:
        text.clear();
    }
    return text.c_str();
}

// A Windows bitmap of a canvas's pixels (`pixels`) or, with `pixels` null,
// of the last decoded picture's colour words: at 16 bits 5-6-5 (`bits` 16)
// or 24 bits. 0, or 1 when the picture has no file.
EMSCRIPTEN_KEEPALIVE int tarvo_encode_bmp(const std::uint8_t* pixels, std::uint32_t width,
                                          std::uint32_t height, int bits,
                                          std::int32_t dotsPerMeterX, std::int32_t dotsPerMeterY) {
    bmp::BitmapPicture p;
    p.dotsPerMeterX = dotsPerMeterX;
    p.dotsPerMeterY = dotsPerMeterY;
    p.width = width;
    p.height = height;
    p.bitsPerPixel = bits;
    p.rgb565 = bits == 16;
    if (pixels) {
        p.pixels = bmp::SourcePixels::Rgba8888;
        p.data = pixels;
        p.stride = std::size_t{width} * 4;
    } else {
        p.width = decoded.width;
        p.height = decoded.height;
        p.pixels = bmp::SourcePixels::ColourWords;
        p.data = reinterpret_cast<const std::uint8_t*>(decoded.pixels.data());
        p.stride = std::size_t{decoded.width} * sizeof(ColourWord);
    }
    try {
        written.bytes = bmp::encodeBitmap(p);
    } catch (const std::bad_alloc&) {
        written.bytes = {};
    }
    written.colourCount = 0;
    return written.bytes.empty() ? 1 : 0;
}

EMSCRIPTEN_KEEPALIVE const std::uint8_t* tarvo_written_bytes() {
    return written.bytes.data();
}
EMSCRIPTEN_KEEPALIVE std::uint32_t tarvo_written_size() {
    return static_cast<std::uint32_t>(written.bytes.size());
}
EMSCRIPTEN_KEEPALIVE std::uint32_t tarvo_written_colours() {
    return written.colourCount;
}
EMSCRIPTEN_KEEPALIVE void tarvo_release_written() {
    written = {};
}

} // extern "C"
