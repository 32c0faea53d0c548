// gdk-pixbuf loader for Tarvo RLE pictures: every GTK and GLib program that
// reads pictures through gdk-pixbuf (image viewers, thumbnailers) reads ours
// with the same decoder as our own tools.
//
// gdk-pixbuf feeds a loader in chunks (begin, increment..., stop). The decoder
// needs the whole file, because the pixel stream is found by a search and may
// be decoded twice, so the chunks are kept (only as many bytes as a stream of
// the stated size can use, and every long stretch of one byte as its value
// and length, so that a file of gigabytes of zeros costs a few pieces) and
// decoded, a window at a time, when the last one is in.
// The header is read as soon as its 12 bytes are there: the size goes to the
// size callback, and a picture over the pixel limit is refused at once,
// before anything is allocated for it. A program that asks for a smaller size
// there (a thumbnailer does) gets the picture scaled to it straight from the
// tokens, and one that wants the whole picture gets it painted straight into
// its pixbuf: the picture is allocated once, and only at the size asked for.
//
// The module exports only gdk-pixbuf's two C entry points; the codec linked
// into it stays private.
#include "tarvo_pixbuf.h"

#include "decode_into.h"
#include "rle_decoder.h"
#include "rle_format.h"
#include "rle_stream.h"
#include "rle_thumbnail.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <vector>

namespace {

using tarvo::rle::RleDecoder;

// The bytes gdk-pixbuf fed, as the decoders read them a window at a time:
// literal stretches kept as they came, and each stretch of one byte repeated
// at least kFolded times as that byte and its length. gdk-pixbuf can only
// push the file, never let the loader read it again, so it is held, but a
// file stating a huge picture over zeros (or any one byte) is held in a few
// pieces, not in gigabytes.
class FedBytes final : public tarvo::rle::detail::ByteSource {
public:
    static constexpr std::size_t kFolded = 256;

    std::uint64_t size() const { return size_; }

    void append(const std::uint8_t* data, std::size_t n) {
        if (n == 0)
            return;
        const std::uint8_t* const end = data + n;
        const std::uint8_t* const first = data;
        const tarvo::rle::detail::ByteReader chunk(std::span(data, n));
        // A stretch going on from the last chunk's.
        if (!pieces_.empty() && pieces_.back().literal == kRepeated &&
            *data == pieces_.back().value) {
            const std::uint64_t more = chunk.repeats(0, n);
            pieces_.back().length += more;
            size_ += more;
            data += more;
        }
        const std::uint8_t* literal = data;
        while (data < end) {
            // Eight bytes a step (ByteReader::repeats).
            const std::uint8_t* same =
                data + chunk.repeats(static_cast<std::uint64_t>(data - first),
                                     static_cast<std::uint64_t>(end - data));
            if (static_cast<std::size_t>(same - data) >= kFolded) {
                addLiteral(literal, data);
                pieces_.push_back(
                    {size_, static_cast<std::uint64_t>(same - data), kRepeated, *data});
                size_ += static_cast<std::uint64_t>(same - data);
                literal = same;
            }
            data = same;
        }
        addLiteral(literal, end);
    }

    std::size_t readAt(std::uint64_t offset, std::span<std::uint8_t> into) override {
        std::size_t done = 0;
        if (offset >= size_)
            return 0;
        // The piece holding `offset`: the last that starts at or before it.
        auto piece =
            std::upper_bound(pieces_.begin(), pieces_.end(), offset,
                             [](std::uint64_t at, const Piece& p) { return at < p.start; });
        if (piece == pieces_.begin())
            return 0;
        for (--piece; piece != pieces_.end() && done < into.size(); ++piece) {
            const std::uint64_t skip = offset + done - piece->start;
            const auto n = static_cast<std::size_t>(
                std::min<std::uint64_t>(piece->length - skip, into.size() - done));
            if (piece->literal == kRepeated)
                std::memset(into.data() + done, piece->value, n);
            else
                std::memcpy(into.data() + done,
                            literals_.data() + piece->literal + static_cast<std::size_t>(skip), n);
            done += n;
        }
        return done;
    }

    std::string failureReason() const override { return "the image data ended early"; }

private:
    static constexpr std::size_t kRepeated = SIZE_MAX;
    struct Piece {
        std::uint64_t start; // offset in the file
        std::uint64_t length;
        std::size_t literal; // where its bytes lie in literals_, or kRepeated
        std::uint8_t value;  // the byte repeated
    };

    void addLiteral(const std::uint8_t* from, const std::uint8_t* to) {
        if (from == to)
            return;
        const auto n = static_cast<std::size_t>(to - from);
        if (!pieces_.empty() && pieces_.back().literal != kRepeated)
            pieces_.back().length += n;
        else
            pieces_.push_back({size_, n, literals_.size(), 0});
        literals_.insert(literals_.end(), from, to);
        size_ += n;
    }

    std::vector<Piece> pieces_;
    std::vector<std::uint8_t> literals_;
    std::uint64_t size_ = 0;
};

struct Context {
    GdkPixbufModuleSizeFunc sizeFunc = nullptr;
    GdkPixbufModulePreparedFunc preparedFunc = nullptr;
    GdkPixbufModuleUpdatedFunc updatedFunc = nullptr;
    gpointer userData = nullptr;
    std::vector<std::uint8_t> bytes; // the header, until it is whole
    FedBytes fed;                    // the file, from its header on
    // The bytes of the file the decoder can use; the rest is not kept.
    std::uint64_t usable = tarvo::rle::kHeaderSize;
    // The size the program asked for when smaller than the picture; 0 x 0
    // for the picture's own.
    tarvo::rle::ThumbnailSize scaled;
    enum class State {
        Header,   // fewer than 12 bytes so far
        Body,     // the header was good: the rest is buffered
        SizeOnly, // the size callback asked for no picture (0 x 0), as
                  // gdk_pixbuf_get_file_info does once it knows the size
        Failed,   // an error was reported; nothing more is read or decoded
    } state = State::Header;
};

// Keeps the first error when several steps fail.
void setError(GError** error, GdkPixbufError code, const char* message) {
    if (error && *error)
        return;
    g_set_error_literal(error, GDK_PIXBUF_ERROR, code, message);
}

std::span<const std::uint8_t> byteSpan(const std::vector<std::uint8_t>& bytes) {
    return {bytes.data(), bytes.size()};
}

// Called once the first 12 bytes are in: checks the magic and the size and
// tells the program the size.
bool takeHeader(Context* context, GError** error) {
    const auto header = RleDecoder::readHeader(byteSpan(context->bytes));
    context->state = Context::State::Failed;
    if (!header) {
        setError(error, GDK_PIXBUF_ERROR_UNKNOWN_TYPE, "Not a Tarvo RLE image");
        return false;
    }
    if (header->width == 0 || header->height == 0) {
        setError(error, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, "Tarvo RLE image has no pixels");
        return false;
    }
    if (std::uint64_t{header->width} * header->height > tarvo::pixbuf::kMaxPixels) {
        setError(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                 "Tarvo RLE image is larger than this loader reads");
        return false;
    }
    if (context->sizeFunc) {
        int width = header->width;
        int height = header->height;
        context->sizeFunc(&width, &height, context->userData);
        if (width == 0 || height == 0) {
            context->state = Context::State::SizeOnly;
            context->bytes = {};
            return true;
        }
        // Smaller on both sides: made at that size. Larger on either, the
        // picture's own size, which gdk-pixbuf scales up itself.
        if (width > 0 && height > 0 && width <= header->width && height <= header->height &&
            (width < header->width || height < header->height))
            context->scaled = {static_cast<std::uint32_t>(width),
                               static_cast<std::uint32_t>(height)};
    }
    context->usable = tarvo::rle::usableFileSize(header.value());
    context->state = Context::State::Body;
    return true;
}

gpointer beginLoad(GdkPixbufModuleSizeFunc sizeFunc, GdkPixbufModulePreparedFunc preparedFunc,
                   GdkPixbufModuleUpdatedFunc updatedFunc, gpointer userData, GError** error) {
    auto* context = new (std::nothrow) Context;
    if (!context) {
        setError(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, "Not enough memory to load image");
        return nullptr;
    }
    context->sizeFunc = sizeFunc;
    context->preparedFunc = preparedFunc;
    context->updatedFunc = updatedFunc;
    context->userData = userData;
    return context;
}

gboolean loadIncrement(gpointer data, const guchar* buf, guint size, GError** error) {
    auto* context = static_cast<Context*>(data);
    switch (context->state) {
    case Context::State::SizeOnly:
        return TRUE; // the program has what it wanted; the rest is not kept
    case Context::State::Failed:
        setError(error, GDK_PIXBUF_ERROR_FAILED, "Tarvo RLE image could not be read");
        return FALSE;
    default:
        break;
    }
    try {
        if (context->state == Context::State::Header) {
            const std::size_t n =
                std::min<std::size_t>(size, tarvo::rle::kHeaderSize - context->bytes.size());
            context->bytes.insert(context->bytes.end(), buf, buf + n);
            buf += n;
            size -= static_cast<guint>(n);
            if (context->bytes.size() < tarvo::rle::kHeaderSize)
                return TRUE;
            if (!takeHeader(context, error))
                return FALSE;
            if (context->state != Context::State::Body)
                return TRUE;
            context->fed.append(context->bytes.data(), context->bytes.size());
            context->bytes = {};
        }
        // Past the bytes a stream of the stated size can use, nothing is
        // kept: a file of gigabytes costs what its picture can.
        const std::uint64_t room =
            context->usable > context->fed.size() ? context->usable - context->fed.size() : 0;
        const auto kept = static_cast<std::size_t>(std::min<std::uint64_t>(size, room));
        context->fed.append(buf, kept);
    } catch (const std::bad_alloc&) {
        context->state = Context::State::Failed;
        context->fed = {};
        setError(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, "Not enough memory to load image");
        return FALSE;
    }
    return TRUE;
}

// Decodes the file and hands the program the picture in the format's
// display colours (each channel's low bits zero: 0xF800 is 248, 0, 0), at the
// size it asked for: scaled from the tokens, or painted into the pixbuf.
bool decodeAll(Context* context, GError** error) {
    const tarvo::rle::DecodeLimits limits{tarvo::pixbuf::kMaxPixels};
    GdkPixbuf* pixbuf = nullptr;
    std::uint8_t head[tarvo::rle::kHeaderSize] = {};
    context->fed.readAt(0, head);
    const auto header = RleDecoder::readHeader(head);
    if (context->scaled.width > 0) {
        const auto thumb =
            tarvo::rle::decodeScaled(context->fed, context->fed.size(), context->scaled, limits);
        if (!thumb || thumb->pixels.empty()) {
            // takeHeader has refused both outcomes already; kept for safety
            // of the contract, not reached.
            setError(error, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, "Tarvo RLE image could not be read");
            return false;
        }
        context->fed = {};
        pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, static_cast<int>(thumb->width),
                                static_cast<int>(thumb->height));
        if (!pixbuf) {
            setError(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                     "Not enough memory to load image");
            return false;
        }
        const auto stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pixbuf));
        const std::size_t rowBytes = std::size_t{thumb->width} * 3;
        guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
        for (std::uint32_t y = 0; y < thumb->height; ++y)
            std::memcpy(pixels + y * stride, thumb->pixels.data() + y * rowBytes, rowBytes);
    } else {
        if (!header) {
            setError(error, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, "Tarvo RLE image could not be read");
            return false;
        }
        // The pixels on the codec's large-block memory (huge pages where
        // the system has them, which a large picture faults in far faster
        // than gdk_pixbuf_new's), rows padded to 4 bytes as gdk-pixbuf's own.
        const std::size_t stride = (std::size_t{header->width} * 3 + 3) & ~std::size_t{3};
        auto buffer = std::make_unique<tarvo::rle::ByteBuffer>();
        buffer->resizeForOverwrite(stride * header->height); // bad_alloc: stopLoad reports it
        pixbuf = gdk_pixbuf_new_from_data(
            buffer->data(), GDK_COLORSPACE_RGB, FALSE, 8, header->width, header->height,
            static_cast<int>(stride),
            [](guchar*, gpointer owner) { delete static_cast<tarvo::rle::ByteBuffer*>(owner); },
            buffer.get());
        if (!pixbuf) {
            setError(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                     "Not enough memory to load image");
            return false;
        }
        guchar* pixels = buffer.release()->data(); // freed with the pixbuf from here on
        const auto painted = tarvo::rle::decodeInto(context->fed, context->fed.size(), pixels,
                                                    stride, tarvo::rle::PixelLayout::Rgb24, limits);
        context->fed = {};
        if (!painted) {
            g_object_unref(pixbuf);
            setError(error, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, "Tarvo RLE image could not be read");
            return false;
        }
    }
    const int width = gdk_pixbuf_get_width(pixbuf);
    const int height = gdk_pixbuf_get_height(pixbuf);
    if (context->preparedFunc)
        context->preparedFunc(pixbuf, nullptr, context->userData);
    if (context->updatedFunc)
        context->updatedFunc(pixbuf, 0, 0, width, height, context->userData);
    g_object_unref(pixbuf); // the program took its own reference in preparedFunc
    return true;
}

gboolean stopLoad(gpointer data, GError** error) {
    auto* context = static_cast<Context*>(data);
    bool ok = true;
    switch (context->state) {
    case Context::State::SizeOnly:
        break;
    case Context::State::Failed:
        setError(error, GDK_PIXBUF_ERROR_FAILED, "Tarvo RLE image could not be read");
        ok = false;
        break;
    case Context::State::Header:
        setError(error, GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
                 "Tarvo RLE image is shorter than its header");
        ok = false;
        break;
    case Context::State::Body:
        try {
            ok = decodeAll(context, error);
        } catch (const std::bad_alloc&) {
            setError(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                     "Not enough memory to load image");
            ok = false;
        }
        break;
    }
    delete context;
    return ok;
}

GdkPixbufModulePattern kSignature[] = {
    // "RL" and the two reserved bytes, which every writer sets to zero.
    {const_cast<char*>("RL  "), const_cast<char*>("  zz"), 100},
    {nullptr, nullptr, 0},
};
const gchar* kMimeTypes[] = {"image/x-tarvo-rle", nullptr};
// No extension: ".bmp" is the Windows bitmap loader's, and a program that
// picks a loader by extension must keep getting that one.
const gchar* kExtensions[] = {nullptr};

} // namespace

extern "C" {

G_MODULE_EXPORT void fill_vtable(GdkPixbufModule* module) {
    module->begin_load = beginLoad;
    module->stop_load = stopLoad;
    module->load_increment = loadIncrement;
}

G_MODULE_EXPORT void fill_info(GdkPixbufFormat* info) {
    info->name = const_cast<gchar*>("tarvo");
    info->signature = kSignature;
    info->description = const_cast<gchar*>("Tarvo RLE image");
    info->mime_types = const_cast<gchar**>(kMimeTypes);
    info->extensions = const_cast<gchar**>(kExtensions);
    info->flags = GDK_PIXBUF_FORMAT_THREADSAFE;
    info->license = const_cast<gchar*>("Tarvo BMP");
}

} // extern "C"
