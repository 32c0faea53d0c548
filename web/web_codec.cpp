// The page's side of the codec: a few C functions over rle/ for the
// WebAssembly module, called from the page's worker (codec_worker.js). A
// decode answers a handle to a picture of its own, the save pipeline's
// first step one to the prepared colour words, and an encode one to the
// file it wrote: the worker reads them through the getters and frees each
// with its release call, so no call depends on what an earlier one left
// behind. The page keeps every opened file as its bytes and decodes it again
// whenever it needs the pixels: a decode takes a few milliseconds, where
// keeping every opened picture's raster would cost memory the tab touches
// for the first time, at several milliseconds a megabyte on a virtual
// machine. The worker owns the input buffers it allocates with malloc.
#include "bitmap_writer.h"
#include "colour_words.h"
#include "rle_decoder.h"
#include "rle_format.h"
#include "save_messages.h"
#include "save_pipeline.h"

#include <emscripten/emscripten.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

using namespace tarvo;

// What the calls answer: 0 for success, else the codec's error plus one, or
// one of the page's own below. The worker reads the values through
// tarvo_error_* rather than writing the numbers down a second time.
int failed(rle::Error e) {
    return static_cast<int>(e) + 1;
}
// A picture of no pixels (a side of 0), which no save writes.
constexpr int kNoPixels = 100;
// A Windows bitmap the writer could not make (out of memory).
constexpr int kNotWritten = 101;

// A decoded picture and the buffer its display colours (red, green, blue,
// alpha bytes, as a canvas takes them) are made in, a band of rows at a
// time: the worker copies each band out, so the module's memory holds the
// colour words and one band, not a second copy of the picture.
struct Picture {
    int error = 0;
    rle::DecodedImage image;
    std::unique_ptr<std::uint8_t[]> band;
    std::size_t bandSize = 0;
};

// A written file; an error's words, when it has one, from the codec
// (Failure::message), as the desktop programs say them.
struct Written {
    int error = 0;
    std::string message;
    rle::ByteBuffer bytes;
    std::uint32_t colourCount = 0;
    // The palette warning of a compressed file of more entries than the
    // 3000-entry readers show; empty for every other file.
    std::string warning;
};

// A picture's colour words made by the save pipeline's first step, waiting
// for the page's question (its words made when asked for) before it is
// encoded.
struct Prepared {
    int error = 0;
    std::string message;
    rle::PreparedPicture picture;
    std::string question;
};

// The display colours of `n` colour words, with a table of all 65536
// words: one load a pixel.
void expandToRgba(const ColourWord* src, std::size_t n, std::uint8_t* out) {
    static std::vector<std::uint32_t> table;
    if (table.empty()) {
        table.resize(65536);
        for (std::uint32_t w = 0; w < 65536; ++w) {
            const Rgb c = expandColourWord(static_cast<ColourWord>(w));
            // Little-endian, as WebAssembly always is: red in the lowest byte.
            table[w] = c.red | (c.green << 8) | (c.blue << 16) | 0xFF000000u;
        }
    }
    const std::uint32_t* lookup = table.data();
    for (std::size_t i = 0; i < n; ++i)
        std::memcpy(out + 4 * i, &lookup[src[i]], 4);
}

bool noPixels(std::uint32_t width, std::uint32_t height) {
    return width == 0 || height == 0;
}

Prepared* prepared(rle::Result<rle::PreparedPicture> result) {
    auto* p = new Prepared;
    if (!result.ok()) {
        p->error = failed(result.error());
        p->message = result.failure().message();
        return p;
    }
    p->picture = std::move(result.value());
    return p;
}

Written* writtenError(int error) {
    auto* w = new Written;
    w->error = error;
    return w;
}

} // namespace

extern "C" {

// The error values the calls answer.
EMSCRIPTEN_KEEPALIVE int tarvo_error_not_compressed() {
    return failed(rle::Error::NotCompressed);
}
EMSCRIPTEN_KEEPALIVE int tarvo_error_too_large() {
    return failed(rle::Error::TooLarge);
}
EMSCRIPTEN_KEEPALIVE int tarvo_error_side_too_large() {
    return failed(rle::Error::SideTooLarge);
}
EMSCRIPTEN_KEEPALIVE int tarvo_error_too_many_colours() {
    return failed(rle::Error::TooManyColours);
}
EMSCRIPTEN_KEEPALIVE int tarvo_error_out_of_memory() {
    return failed(rle::Error::OutOfMemory);
}
EMSCRIPTEN_KEEPALIVE int tarvo_error_no_pixels() {
    return kNoPixels;
}
EMSCRIPTEN_KEEPALIVE int tarvo_error_not_written() {
    return kNotWritten;
}

// The words the page shows from the codec's one copy: the line under the
// colour question and its three answers, and the message of one of the
// codec's errors (an error value the calls answer, not one of the page's).
EMSCRIPTEN_KEEPALIVE const char* tarvo_text_question_detail() {
    return rle::colourQuestionDetail();
}
EMSCRIPTEN_KEEPALIVE const char* tarvo_text_reduce() {
    return rle::reduceAnswer();
}
EMSCRIPTEN_KEEPALIVE const char* tarvo_text_keep_all() {
    return rle::keepAllAnswer();
}
EMSCRIPTEN_KEEPALIVE const char* tarvo_text_cancel() {
    return rle::cancelAnswer();
}
EMSCRIPTEN_KEEPALIVE const char* tarvo_error_message(int error) {
    return rle::errorMessage(static_cast<rle::Error>(error - 1));
}

// The bytes of a compressed file's header, all tarvo_read_header reads.
EMSCRIPTEN_KEEPALIVE std::uint32_t tarvo_header_size() {
    return rle::kHeaderSize;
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

// Decodes a compressed file of `size` bytes at `bytes` into a picture of its
// own; its error is 0, or NotCompressed, or TooLarge over `maxPixels`.
EMSCRIPTEN_KEEPALIVE Picture* tarvo_picture_decode(const std::uint8_t* bytes, std::size_t size,
                                                   double maxPixels) {
    auto* p = new Picture;
    rle::DecodeLimits limits;
    limits.maxPixels = static_cast<std::uint64_t>(maxPixels);
    auto result = rle::RleDecoder(limits).decode({bytes, size});
    if (!result.ok())
        p->error = failed(result.error());
    else
        p->image = std::move(result.value());
    return p;
}

EMSCRIPTEN_KEEPALIVE int tarvo_picture_error(const Picture* p) {
    return p->error;
}
EMSCRIPTEN_KEEPALIVE std::uint32_t tarvo_picture_width(const Picture* p) {
    return p->image.width;
}
EMSCRIPTEN_KEEPALIVE std::uint32_t tarvo_picture_height(const Picture* p) {
    return p->image.height;
}
EMSCRIPTEN_KEEPALIVE std::uint32_t tarvo_picture_colours(const Picture* p) {
    return p->image.colourCount;
}

// The display colours of rows [first, first + count) of a picture, 4 bytes
// a pixel, in the picture's band buffer: valid until the next call for the
// picture.
EMSCRIPTEN_KEEPALIVE const std::uint8_t* tarvo_picture_rgba_rows(Picture* p, std::uint32_t first,
                                                                 std::uint32_t count) {
    const std::size_t width = p->image.width;
    const std::size_t n = width * count;
    if (4 * n > p->bandSize) {
        p->band.reset();
        p->band.reset(new std::uint8_t[4 * n]);
        p->bandSize = 4 * n;
    }
    expandToRgba(p->image.pixels.data() + width * first, n, p->band.get());
    return p->band.get();
}

EMSCRIPTEN_KEEPALIVE void tarvo_picture_release(Picture* p) {
    delete p;
}

// The save pipeline in two steps, as the page's "Save RLE" asks its
// question between them: prepare a picture's colour words (a decoded
// picture's, or a canvas's pixels, where alpha below half becomes index 0,
// as in every writer from pixels with alpha), read whether they fit the
// 3000-entry readers, then encode, reduced or not.
EMSCRIPTEN_KEEPALIVE Prepared* tarvo_prepare_picture(const Picture* p) {
    const auto& image = p->image;
    if (noPixels(image.width, image.height)) {
        auto* none = new Prepared;
        none->error = kNoPixels;
        return none;
    }
    return prepared(rle::preparePicture(
        rle::WordView{image.width, image.height, image.pixels.data(), image.width}));
}

EMSCRIPTEN_KEEPALIVE Prepared* tarvo_prepare_rgba(const std::uint8_t* rgba, std::uint32_t width,
                                                  std::uint32_t height) {
    if (noPixels(width, height)) {
        auto* none = new Prepared;
        none->error = kNoPixels;
        return none;
    }
    return prepared(rle::preparePicture(
        rle::Rgba32View{width, height, rgba, std::size_t{width} * 4, rle::ChannelOrder::Rgba}));
}

EMSCRIPTEN_KEEPALIVE int tarvo_prepared_error(const Prepared* p) {
    return p->error;
}
EMSCRIPTEN_KEEPALIVE const char* tarvo_prepared_message(const Prepared* p) {
    return p->message.c_str();
}
// 1 when the prepared picture's file fits the 3000-entry readers as it is.
EMSCRIPTEN_KEEPALIVE int tarvo_prepared_fits(const Prepared* p) {
    return p->picture.colours.fitsLegacyReaders() ? 1 : 0;
}
// The question to ask before writing a picture that does not fit.
EMSCRIPTEN_KEEPALIVE const char* tarvo_prepared_question(Prepared* p) {
    p->question = rle::colourQuestion(p->picture.colours);
    return p->question.c_str();
}
EMSCRIPTEN_KEEPALIVE void tarvo_prepared_release(Prepared* p) {
    delete p;
}

// The file of a prepared picture: reduced to fit the 3000-entry readers
// when `reduce` is not 0 (its words are reduced in place), by the smallest
// encoder when `smallest` is not 0, else by the Tarvo software's own.
EMSCRIPTEN_KEEPALIVE Written* tarvo_encode_prepared(Prepared* p, int reduce, int smallest) {
    auto* w = new Written;
    if (p->error != 0) {
        w->error = p->error;
        w->message = p->message;
        return w;
    }
    rle::SaveOptions options;
    if (reduce)
        options.reduce = rle::kFitLegacyReaders;
    options.encoder = smallest ? rle::EncoderChoice::Smallest : rle::EncoderChoice::Standard;
    auto saved = rle::encodePrepared(p->picture, options);
    if (!saved.ok()) {
        w->error = failed(saved.error());
        w->message = saved.failure().message();
        return w;
    }
    if (!saved->fitsLegacyReaders())
        w->warning = rle::paletteWarning(saved->entriesAfter);
    w->bytes = std::move(saved.value().bytes);
    w->colourCount = saved.value().entriesAfter;
    return w;
}

// A Windows bitmap of a canvas's pixels (`rgba`) or, with `rgba` null, of a
// decoded picture's colour words (`p`): at 16 bits 5-6-5 (`bits` 16) or 24
// bits.
EMSCRIPTEN_KEEPALIVE Written* tarvo_encode_bmp(const Picture* p, const std::uint8_t* rgba,
                                               std::uint32_t width, std::uint32_t height, int bits,
                                               std::int32_t dotsPerMeterX,
                                               std::int32_t dotsPerMeterY) {
    bmp::BitmapPicture b;
    b.dotsPerMeterX = dotsPerMeterX;
    b.dotsPerMeterY = dotsPerMeterY;
    b.bitsPerPixel = bits;
    b.rgb565 = bits == 16;
    if (rgba) {
        b.width = width;
        b.height = height;
        b.pixels = bmp::SourcePixels::Rgba8888;
        b.data = rgba;
        b.stride = std::size_t{width} * 4;
    } else {
        b.width = p->image.width;
        b.height = p->image.height;
        b.pixels = bmp::SourcePixels::ColourWords;
        b.data = reinterpret_cast<const std::uint8_t*>(p->image.pixels.data());
        b.stride = std::size_t{b.width} * sizeof(ColourWord);
    }
    if (noPixels(b.width, b.height))
        return writtenError(kNoPixels);
    auto* w = new Written;
    w->bytes = bmp::encodeBitmap(b);
    if (w->bytes.empty()) {
        w->error = kNotWritten;
        w->message = rle::errorMessage(rle::Error::OutOfMemory);
    }
    return w;
}

EMSCRIPTEN_KEEPALIVE int tarvo_written_error(const Written* w) {
    return w->error;
}
EMSCRIPTEN_KEEPALIVE const std::uint8_t* tarvo_written_bytes(const Written* w) {
    return w->bytes.data();
}
EMSCRIPTEN_KEEPALIVE std::uint32_t tarvo_written_size(const Written* w) {
    return static_cast<std::uint32_t>(w->bytes.size());
}
EMSCRIPTEN_KEEPALIVE std::uint32_t tarvo_written_colours(const Written* w) {
    return w->colourCount;
}
EMSCRIPTEN_KEEPALIVE const char* tarvo_written_message(const Written* w) {
    return w->message.c_str();
}
EMSCRIPTEN_KEEPALIVE const char* tarvo_written_warning(const Written* w) {
    return w->warning.c_str();
}
EMSCRIPTEN_KEEPALIVE void tarvo_written_release(Written* w) {
    delete w;
}

} // extern "C"
