// The gdk-pixbuf loader as GTK and GLib programs meet it: through
// GdkPixbufLoader and gdk_pixbuf_new_from_file, with gdk-pixbuf finding the
// module through a loaders cache made for a temporary install prefix
// (GDK_PIXBUF_MODULE_FILE), the system's own loaders listed beside it. The
// decoder is linked here only to say what the pixels must be.
#include "rle_decoder.h"
#include "rle_encoder.h"
#include "rle_format.h"
#include "rle_test_util.h"
#include "sanitizer.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

namespace {

using tarvo::test::Bytes;
using tarvo::test::rleFile;
constexpr tarvo::ColourWord E0 = tarvo::rle::kEntryZeroWord;

struct Rgb8 {
    std::uint8_t r, g, b;
    friend bool operator==(const Rgb8&, const Rgb8&) = default;
};

void PrintTo(const Rgb8& c, std::ostream* os) {
    *os << "(" << int(c.r) << ", " << int(c.g) << ", " << int(c.b) << ")";
}

// The format's two-pixel example: entry 1 is pure red, 0xF800.
const Bytes kTwoRedPixels = rleFile(2, 1, {E0, 0xF800}, {}, {0xFE, 0x01, 0x02});

// A header and the palette's entry 0, nothing more.
Bytes header(std::uint16_t width, std::uint16_t height) {
    return rleFile(width, height, {E0}, {}, {});
}

// A picture with runs, single pixels and a few hundred colours, encoded.
Bytes patternFile(std::uint32_t width, std::uint32_t height) {
    std::vector<std::uint8_t> bgr(std::size_t{width} * height * 3);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t* p = &bgr[(std::size_t{y} * width + x) * 3];
            const bool black = (x / 3 + y) % 4 == 0;
            p[0] = black ? 0 : static_cast<std::uint8_t>(8 * (x % 30));
            p[1] = black ? 0 : 200;
            p[2] = black ? 0 : static_cast<std::uint8_t>(40 * (y % 6));
        }
    auto encoded =
        tarvo::rle::RleEncoder::encode({width, height, bgr.data(), std::size_t{width} * 3});
    if (!encoded)
        std::abort();
    return encoded->bytes;
}

// What the decoder paints, in the format's display colours.
std::vector<Rgb8> decoderColours(const Bytes& bytes) {
    auto decoded = tarvo::rle::RleDecoder{}.decode(bytes);
    if (!decoded)
        std::abort();
    std::vector<Rgb8> colours;
    for (tarvo::ColourWord w : decoded->pixels) {
        const tarvo::Rgb c = tarvo::expandColourWord(w);
        colours.push_back({c.red, c.green, c.blue});
    }
    return colours;
}

std::vector<Rgb8> pixbufColours(GdkPixbuf* pixbuf) {
    std::vector<Rgb8> colours;
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
    for (int y = 0; y < gdk_pixbuf_get_height(pixbuf); ++y)
        for (int x = 0; x < gdk_pixbuf_get_width(pixbuf); ++x) {
            const guchar* p = pixels + y * stride + x * channels;
            colours.push_back({p[0], p[1], p[2]});
        }
    return colours;
}

// A 24-bit Windows bitmap, bottom-up rows padded to 4 bytes.
Bytes windowsBitmap(int width, int height, Rgb8 colour) {
    const int rowBytes = (width * 3 + 3) / 4 * 4;
    const std::uint32_t fileSize = 54 + std::uint32_t(rowBytes * height);
    Bytes b;
    auto u16 = [&](std::uint32_t v) {
        b.push_back(static_cast<std::uint8_t>(v));
        b.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    auto u32 = [&](std::uint32_t v) {
        u16(v & 0xFFFF);
        u16(v >> 16);
    };
    b.push_back('B');
    b.push_back('M');
    u32(fileSize);
    u32(0);
    u32(54);
    u32(40);
    u32(std::uint32_t(width));
    u32(std::uint32_t(height));
    u16(1);
    u16(24);
    for (int i = 0; i < 6; ++i)
        u32(0);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            b.push_back(colour.b);
            b.push_back(colour.g);
            b.push_back(colour.r);
        }
        b.resize(b.size() + std::size_t(rowBytes - width * 3), 0);
    }
    return b;
}

// What one load through GdkPixbufLoader gave, and what it signalled.
struct Loaded {
    GdkPixbuf* pixbuf = nullptr; // owned
    std::string format;
    std::string error;
    int sizeWidth = 0, sizeHeight = 0; // from size-prepared
    bool prepared = false;
    int updatedPixels = 0; // area-updated, summed

    Loaded() = default;
    Loaded(const Loaded&) = delete;
    Loaded& operator=(const Loaded&) = delete;
    ~Loaded() {
        if (pixbuf)
            g_object_unref(pixbuf);
    }
};

void onSize(GdkPixbufLoader*, int width, int height, gpointer data) {
    auto* l = static_cast<Loaded*>(data);
    l->sizeWidth = width;
    l->sizeHeight = height;
}
void onPrepared(GdkPixbufLoader*, gpointer data) {
    static_cast<Loaded*>(data)->prepared = true;
}
void onUpdated(GdkPixbufLoader*, int, int, int width, int height, gpointer data) {
    static_cast<Loaded*>(data)->updatedPixels += width * height;
}

// Feeds `bytes` to a new loader `chunk` bytes at a time (0: in one piece).
// `mimeType` names the type the program asks for; null lets gdk-pixbuf
// choose by content.
void load(const Bytes& bytes, std::size_t chunk, Loaded& out, const char* mimeType = nullptr) {
    GError* error = nullptr;
    GdkPixbufLoader* loader =
        mimeType ? gdk_pixbuf_loader_new_with_mime_type(mimeType, &error) : gdk_pixbuf_loader_new();
    ASSERT_NE(loader, nullptr) << (error ? error->message : "");
    g_signal_connect(loader, "size-prepared", G_CALLBACK(onSize), &out);
    g_signal_connect(loader, "area-prepared", G_CALLBACK(onPrepared), &out);
    g_signal_connect(loader, "area-updated", G_CALLBACK(onUpdated), &out);
    bool ok = true;
    const std::size_t step = chunk == 0 ? std::max<std::size_t>(bytes.size(), 1) : chunk;
    for (std::size_t at = 0; ok && at < bytes.size(); at += step)
        ok = gdk_pixbuf_loader_write(loader, bytes.data() + at, std::min(step, bytes.size() - at),
                                     &error);
    // A failed write has closed the loader already; closing again is allowed
    // and reports nothing more.
    ok = gdk_pixbuf_loader_close(loader, ok ? &error : nullptr) && ok;
    if (error) {
        out.error = error->message;
        g_error_free(error);
    }
    if (GdkPixbufFormat* format = gdk_pixbuf_loader_get_format(loader)) {
        gchar* name = gdk_pixbuf_format_get_name(format);
        out.format = name;
        g_free(name);
    }
    if (ok) {
        if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader))
            out.pixbuf = GDK_PIXBUF(g_object_ref(pixbuf));
    }
    g_object_unref(loader);
}

std::filesystem::path writeTemp(const std::string& name, const Bytes& bytes) {
    const auto path = std::filesystem::temp_directory_path() /
                      ("tarvo-pixbuf-" + std::to_string(::getpid()) + "-" + name);
    EXPECT_TRUE(tarvo::test::writeFile(path, bytes)) << path;
    return path;
}

class PixbufLoader : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Without the module in the cache every test below would test
        // gdk-pixbuf alone.
        bool found = false;
        GSList* formats = gdk_pixbuf_get_formats();
        for (GSList* f = formats; f; f = f->next) {
            auto* format = static_cast<GdkPixbufFormat*>(f->data);
            gchar* name = gdk_pixbuf_format_get_name(format);
            gchar** mimeTypes = gdk_pixbuf_format_get_mime_types(format);
            if (std::string(name) == "tarvo" && mimeTypes[0] &&
                std::string(mimeTypes[0]) == "image/x-tarvo-rle")
                found = true;
            g_strfreev(mimeTypes);
            g_free(name);
        }
        g_slist_free(formats);
        const char* cache = std::getenv("GDK_PIXBUF_MODULE_FILE");
        ASSERT_TRUE(found) << "the loader is not in GDK_PIXBUF_MODULE_FILE: "
                           << (cache ? cache : "(unset)");
    }
};

struct ColourCase {
    const char* name;
    Bytes bytes;
};

std::vector<ColourCase> colourCases() {
    const Bytes pattern = patternFile(37, 11);
    return {
        {"two red pixels", kTwoRedPixels},
        // 0xFFFF and 0x7BEF: a loader widening by repeating the high bits
        // gives (255, 255, 255) and (123, 125, 123).
        {"white and grey", rleFile(2, 1, {E0, 0xFFFF, 0x7BEF}, {}, {0xFE, 0x01, 0x01, 0x02})},
        {"encoded pattern", pattern},
        // Single-pixel tokens before the first run: the decoder realigns.
        {"stream starts with literals",
         rleFile(3, 2, {E0, 0x07E0}, {}, {0x01, 0x01, 0xFE, 0x01, 0x04})},
        // Cut short: the rest stays white, as the decoder leaves it.
        {"truncated", Bytes(pattern.begin(), pattern.begin() + long(pattern.size() / 2))},
    };
}

// Every file, fed in pieces of several sizes and in one, gives the decoder's
// colours, and the loader says its size first and its progress after.
TEST_F(PixbufLoader, GivesTheDecodersColoursInAnyChunks) {
    for (const ColourCase& c : colourCases()) {
        const auto header = tarvo::rle::RleDecoder::readHeader(c.bytes);
        ASSERT_TRUE(header.ok());
        const std::vector<Rgb8> expected = decoderColours(c.bytes);
        for (std::size_t chunk : {std::size_t{1}, std::size_t{3}, std::size_t{7}, std::size_t{0}}) {
            SCOPED_TRACE(std::string(c.name) + ", chunk " + std::to_string(chunk));
            Loaded l;
            load(c.bytes, chunk, l);
            ASSERT_NE(l.pixbuf, nullptr) << l.error;
            EXPECT_EQ(l.format, "tarvo");
            EXPECT_EQ(gdk_pixbuf_get_width(l.pixbuf), header->width);
            EXPECT_EQ(gdk_pixbuf_get_height(l.pixbuf), header->height);
            EXPECT_EQ(pixbufColours(l.pixbuf), expected);
            EXPECT_EQ(l.sizeWidth, header->width);
            EXPECT_EQ(l.sizeHeight, header->height);
            EXPECT_TRUE(l.prepared);
            EXPECT_EQ(l.updatedPixels, header->width * header->height);
        }
    }
}

// A file named .bmp is read by its content, as programs that open files by
// name do, and gdk_pixbuf_get_file_info has the size from the header alone.
TEST_F(PixbufLoader, FileNamedBmpIsReadByContent) {
    const auto path = writeTemp("red.bmp", kTwoRedPixels);
    GError* error = nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path.c_str(), &error);
    ASSERT_NE(pixbuf, nullptr) << (error ? error->message : "");
    EXPECT_EQ(pixbufColours(pixbuf), (std::vector<Rgb8>{{248, 0, 0}, {248, 0, 0}}));
    g_object_unref(pixbuf);

    int width = 0, height = 0;
    GdkPixbufFormat* format = gdk_pixbuf_get_file_info(path.c_str(), &width, &height);
    ASSERT_NE(format, nullptr);
    gchar* name = gdk_pixbuf_format_get_name(format);
    EXPECT_STREQ(name, "tarvo");
    g_free(name);
    EXPECT_EQ(width, 2);
    EXPECT_EQ(height, 1);
    std::filesystem::remove(path);
}

// Windows bitmaps go to gdk-pixbuf's own reader, by content and by name,
// with their colours untouched; and our loader, when a program names it,
// refuses one with an error.
TEST_F(PixbufLoader, WindowsBitmapsStayWithGdkPixbuf) {
    const Bytes bitmap = windowsBitmap(3, 2, {255, 128, 1});
    for (std::size_t chunk : {std::size_t{5}, std::size_t{0}}) {
        Loaded l;
        load(bitmap, chunk, l);
        ASSERT_NE(l.pixbuf, nullptr) << l.error;
        EXPECT_EQ(l.format, "bmp");
        EXPECT_EQ(pixbufColours(l.pixbuf), std::vector<Rgb8>(6, Rgb8{255, 128, 1}));
    }
    const auto path = writeTemp("ordinary.bmp", bitmap);
    GError* error = nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path.c_str(), &error);
    ASSERT_NE(pixbuf, nullptr) << (error ? error->message : "");
    EXPECT_EQ(pixbufColours(pixbuf), std::vector<Rgb8>(6, Rgb8{255, 128, 1}));
    g_object_unref(pixbuf);
    GdkPixbufFormat* format = gdk_pixbuf_get_file_info(path.c_str(), nullptr, nullptr);
    ASSERT_NE(format, nullptr);
    gchar* name = gdk_pixbuf_format_get_name(format);
    EXPECT_STREQ(name, "bmp");
    g_free(name);
    std::filesystem::remove(path);

    Loaded forced;
    load(bitmap, 0, forced, "image/x-tarvo-rle");
    EXPECT_EQ(forced.pixbuf, nullptr);
    EXPECT_FALSE(forced.error.empty());
}

// Pictures over the pixel limit, or with no pixels, are refused from the
// header with an error, before the rest of the file is even read.
TEST_F(PixbufLoader, RefusesFromTheHeader) {
    struct Case {
        const char* name;
        Bytes bytes;
        GdkPixbufError code;
    };
    const Case cases[] = {
        {"65535 x 65535", header(65535, 65535), GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY},
        {"no rows", header(5, 0), GDK_PIXBUF_ERROR_CORRUPT_IMAGE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("tarvo", nullptr);
        ASSERT_NE(loader, nullptr);
        GError* error = nullptr;
        // The header alone: the write that completes it fails.
        EXPECT_FALSE(gdk_pixbuf_loader_write(loader, c.bytes.data(), 12, &error));
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->domain, GDK_PIXBUF_ERROR);
        EXPECT_EQ(error->code, c.code);
        g_error_free(error);
        EXPECT_EQ(gdk_pixbuf_loader_get_pixbuf(loader), nullptr);
        gdk_pixbuf_loader_close(loader, nullptr);
        g_object_unref(loader);
    }
}

// Bombs cost what the program asked for. Under an address space of what the
// test holds and 128 MiB more: a 12-byte file stating 16384 x 16384 loads at
// the 64 x 64 a thumbnailer asks for (whole it would need 1.3 GB), one
// stating 8192 x 4096 loads whole into its 96 MiB pixbuf with no raster
// beside it, a 3 GiB sparse file stating 64 x 64 is kept only as far as
// its picture can use, and a sparse file stating 16384 x 16384, one black
// pixel and then zeros up to the 1.88 GB its picture can use, loads at 128 x
// 128 keeping the zeros as a few pieces.
TEST_F(PixbufLoader, BombsCostOnlyWhatIsAskedFor) {
#if defined(TARVO_TEST_ASAN)
    GTEST_SKIP() << "the sanitizer needs more address space than the limit leaves";
#else
    char folder[] = "/tmp/tarvo-pixbuf-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string dir = folder;
    auto write = [&](const std::string& name, const Bytes& bytes, std::uint64_t size) {
        std::FILE* f = std::fopen((dir + "/" + name).c_str(), "wb");
        EXPECT_NE(f, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        std::filesystem::resize_file(dir + "/" + name, std::max<std::uint64_t>(size, bytes.size()));
        return dir + "/" + name;
    };
    const std::string bomb = write("bomb.bmp", header(16384, 16384), 0);
    const std::string whole = write("whole.bmp", header(8192, 4096), 0);
    const std::string sparse = write("sparse.bmp", header(64, 64), std::uint64_t{3} << 30);
    // One black pixel, then zeros up to the 1.88 GB its picture can use.
    Bytes blackThenZeros = header(16384, 16384);
    blackThenZeros.insert(blackThenZeros.end(), {0xFF, 0x01});
    const std::string stated =
        write("stated.bmp", blackThenZeros, 12 + 65536 + 7 * std::uint64_t{16384} * 16384);

    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    ASSERT_NE(statm, nullptr);
    unsigned long pages = 0;
    ASSERT_EQ(std::fscanf(statm, "%lu", &pages), 1);
    std::fclose(statm);
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_AS, &old), 0);
    rlimit tight = old;
    tight.rlim_cur =
        rlim_t{pages} * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (rlim_t{128} << 20);
    ASSERT_EQ(setrlimit(RLIMIT_AS, &tight), 0);
    struct Outcome {
        std::string name;
        int width = 0, height = 0;
        std::string error;
    };
    std::vector<Outcome> loaded;
    for (const auto& [file, side] :
         {std::pair{bomb, 64}, std::pair{whole, 0}, std::pair{sparse, 0}, std::pair{stated, 128}}) {
        GError* error = nullptr;
        GdkPixbuf* p = side > 0 ? gdk_pixbuf_new_from_file_at_size(file.c_str(), side, side, &error)
                                : gdk_pixbuf_new_from_file(file.c_str(), &error);
        Outcome l;
        l.name = file;
        if (p) {
            l.width = gdk_pixbuf_get_width(p);
            l.height = gdk_pixbuf_get_height(p);
            g_object_unref(p);
        } else {
            l.error = error ? error->message : "no error";
            g_clear_error(&error);
        }
        loaded.push_back(l);
    }
    setrlimit(RLIMIT_AS, &old);
    const std::pair<int, int> expected[] = {{64, 64}, {8192, 4096}, {64, 64}, {128, 128}};
    for (std::size_t i = 0; i < loaded.size(); ++i) {
        EXPECT_EQ(loaded[i].error, "") << loaded[i].name;
        EXPECT_EQ(std::pair(loaded[i].width, loaded[i].height), expected[i]) << loaded[i].name;
    }
    std::filesystem::remove_all(dir);
#endif
}

// Damaged files give an error or a picture of the header's size, never a
// crash: every prefix of a file, in one piece and a byte at a time.
TEST_F(PixbufLoader, EveryPrefixGivesAnErrorOrAPicture) {
    const Bytes file = patternFile(9, 4);
    for (std::size_t length = 0; length <= file.size(); ++length) {
        const Bytes prefix(file.begin(), file.begin() + long(length));
        for (std::size_t chunk : {std::size_t{1}, std::size_t{0}}) {
            SCOPED_TRACE("length " + std::to_string(length) + ", chunk " + std::to_string(chunk));
            GError* error = nullptr;
            GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("tarvo", &error);
            ASSERT_NE(loader, nullptr);
            bool ok = true;
            const std::size_t step = chunk ? chunk : std::max<std::size_t>(length, 1);
            for (std::size_t at = 0; ok && at < length; at += step)
                ok = gdk_pixbuf_loader_write(loader, prefix.data() + at,
                                             std::min(step, length - at), &error);
            ok = gdk_pixbuf_loader_close(loader, ok ? &error : nullptr) && ok;
            if (length < tarvo::rle::kHeaderSize) {
                EXPECT_FALSE(ok);
            } else {
                ASSERT_TRUE(ok) << (error ? error->message : "");
                GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
                ASSERT_NE(pixbuf, nullptr);
                EXPECT_EQ(gdk_pixbuf_get_width(pixbuf), 9);
                EXPECT_EQ(pixbufColours(pixbuf), decoderColours(prefix));
            }
            EXPECT_EQ(ok, error == nullptr);
            if (error)
                g_error_free(error);
            g_object_unref(loader);
        }
    }
}

// The prefix's own MIME and desktop databases, which the install step
// builds: an ordinary bitmap keeps its type by name alone and by content, a
// compressed one is ours by content, and GIO opens ours with the viewer.
TEST(PrefixInstall, GioTypesBitmapsByContentAndOpensOursWithTheViewer) {
    auto guess = [](const char* name, const Bytes& bytes) {
        gchar* type = g_content_type_guess(name, bytes.empty() ? nullptr : bytes.data(),
                                           bytes.size(), nullptr);
        gchar* mime = g_content_type_get_mime_type(type);
        std::string result = mime ? mime : "";
        g_free(mime);
        g_free(type);
        return result;
    };
    const Bytes bitmap = windowsBitmap(3, 2, {255, 128, 1});
    EXPECT_EQ(guess("ordinary.bmp", {}), "image/bmp");
    EXPECT_EQ(guess("ordinary.bmp", bitmap), "image/bmp");
    EXPECT_EQ(guess(nullptr, bitmap), "image/bmp");
    EXPECT_EQ(guess("compressed.bmp", kTwoRedPixels), "image/x-tarvo-rle");
    EXPECT_EQ(guess(nullptr, kTwoRedPixels), "image/x-tarvo-rle");

    GAppInfo* app = g_app_info_get_default_for_type("image/x-tarvo-rle", FALSE);
    ASSERT_NE(app, nullptr) << "no application for image/x-tarvo-rle";
    EXPECT_STREQ(g_app_info_get_id(app), "tarvo-bmp.desktop");
    g_object_unref(app);
}

} // namespace
