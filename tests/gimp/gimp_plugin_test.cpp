// The GIMP plug-in as GIMP runs it: batch runs of GIMP without a display
// (`gimp -i -b`), a temporary profile whose gimprc puts the build's plug-in
// folder on GIMP's plug-in path, and a Script-Fu script that opens, exports
// and previews the pictures the test writes. The script writes what it saw
// (image types, sizes, colour maps, the pixels it loaded) to results.txt;
// the tests compare them with the codec's own reading. GIMP
// starts slowly (seconds), so all of it is done in two runs (the pictures
// written here, and the fuzz corpus; TARVO_GIMP_PART), under a time limit
// that catches a hang, and under a file-size limit (ulimit -f) that makes
// one export fail.
//
// GIMP starts a plug-in afresh for each call, and each start reads babl's
// cache of conversions, which a fresh profile's first run writes:
// BABL_INHIBIT_CACHE leaves it unwritten and unread, so that every call
// starts as the first did. The plug-in under a sanitizer leaves
// GLib's and GEGL's memory to the system at exit: no leak report.
#include "gimp_picture.h"
#include "rle_decoder.h"
#include "rle_encoder.h"
#include "rle_format.h"
#include "rle_stream.h"
#include "rle_test_util.h"
#include "save_pipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <span>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace rle = tarvo::rle;
using tarvo::ColourWord;
using tarvo::test::Bytes;
using tarvo::test::rleFile;
constexpr ColourWord E0 = rle::kEntryZeroWord;

// The file-size limit of the run, in KiB: above every file GIMP writes for
// itself and every other output, below the export that must fail.
constexpr int kFileSizeLimitKiB = 2048;

// A picture of colour words, encoded by our encoder.
Bytes encoded(std::uint32_t width, std::uint32_t height, std::span<const ColourWord> words) {
    auto e = rle::RleEncoder::encode(rle::WordView{width, height, words.data(), width});
    if (!e)
        throw std::runtime_error(e.failure().message());
    return Bytes(e->bytes.begin(), e->bytes.end());
}

// `count` distinct colour words besides black, spread over the word space.
std::vector<ColourWord> distinctColours(std::size_t count) {
    std::vector<ColourWord> out;
    for (std::size_t i = 1; out.size() < count; ++i)
        out.push_back(static_cast<ColourWord>((i * 40503) & 0xFFFF));
    return out;
}

// Black areas (the transparent colour), runs and single pixels of `colours`.
std::vector<ColourWord> pattern(std::uint32_t width, std::uint32_t height,
                                const std::vector<ColourWord>& colours) {
    std::vector<ColourWord> words;
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
            words.push_back((x / 5 + y / 3) % 4 == 0
                                ? rle::kBlackWord
                                : colours[(x / (1 + y % 3) + 7 * y) % colours.size()]);
    return words;
}

// Every colour once, in a picture just wide enough.
std::vector<ColourWord> everyColourOnce(const std::vector<ColourWord>& colours,
                                        std::uint32_t width) {
    std::vector<ColourWord> words = colours;
    words.resize((colours.size() + width - 1) / width * width, rle::kBlackWord);
    return words;
}

// A 24-bit Windows bitmap, rows from the bottom, each padded to four bytes.
Bytes windowsBitmap(std::uint32_t width, std::uint32_t height, const std::vector<tarvo::Rgb>& px) {
    const std::uint32_t rowBytes = (width * 3 + 3) / 4 * 4;
    const std::uint32_t size = 54 + rowBytes * height;
    Bytes b(54, 0);
    auto put32 = [&b](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    b[0] = 'B';
    b[1] = 'M';
    put32(2, size);
    put32(10, 54);
    put32(14, 40);
    put32(18, width);
    put32(22, height);
    b[26] = 1;
    b[28] = 24;
    put32(34, rowBytes * height);
    for (std::uint32_t y = height; y-- > 0;) {
        for (std::uint32_t x = 0; x < width; ++x) {
            const tarvo::Rgb& c = px[y * width + x];
            b.insert(b.end(), {c.blue, c.green, c.red});
        }
        b.insert(b.end(), rowBytes - width * 3, 0);
    }
    return b;
}

// What the script reported about one picture it opened.
struct Opened {
    int baseType = -1; // 0 RGB, 1 grey, 2 indexed
    int width = 0;
    int height = 0;
    bool alpha = false;
    std::vector<std::uint8_t> colourMap;
};

// Pixels the alpha test draws in GIMP, and the colour word each must become.
struct AlphaPixel {
    std::uint8_t r, g, b, a;
    ColourWord word;
};
const AlphaPixel kAlphaPixels[] = {
    {255, 0, 0, 255, 0xF800}, // opaque red
    {255, 0, 0, 128, 0xF800}, // half opaque: kept
    {255, 0, 0, 127, 0x0000}, // just under half: transparent, index 0
    {0, 255, 0, 0, 0x0000},   // fully transparent, any colour
    {7, 3, 255, 200, 0x001F}, // low bits dropped by packing
    {0, 0, 0, 255, 0x0000},   // opaque black is index 0 too
    {248, 252, 248, 255, 0xFFFF}, {100, 150, 200, 255, tarvo::packColourWord(100, 150, 200)},
};
constexpr std::uint32_t kAlphaWidth = 4;
constexpr std::uint32_t kAlphaHeight = 2;

class GimpBatch : public ::testing::Test {
protected:
    static inline fs::path dir;
    static inline std::map<std::string, Bytes> files;
    static inline std::map<std::string, Opened> opened;
    static inline std::multimap<std::string, std::string> said; // first word, rest of line
    static inline std::map<std::string, Bytes> pixels;          // as GIMP holds them
    static inline std::vector<fs::path> corpus;
    static inline std::string errors;
    static inline int status = -1;

    // Which part of the script this run has: TARVO_GIMP_PART=main (the
    // pictures the test writes) or corpus (the fuzz corpus), so that ctest
    // can run the two GIMPs side by side; unset, both.
    static bool part(const char* name) {
        const char* chosen = std::getenv("TARVO_GIMP_PART");
        return chosen == nullptr || std::string(chosen) == name;
    }

    static void write(const std::string& name, const Bytes& bytes) {
        files[name] = bytes;
        ASSERT_TRUE(tarvo::test::writeFile(dir / name, bytes));
    }

    static void SetUpTestSuite() {
        dir = fs::temp_directory_path() /
              ("tarvo-gimp-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
               "-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        fs::create_directories(dir / "profile");
        fs::create_directories(dir / "atomic");
        // The folders GIMP writes its resources to on quitting.
        for (const char* folder : {"brushes", "gradients", "palettes", "patterns", "fonts"})
            fs::create_directories(dir / "profile" / folder);
        // GIMP finds our plug-in in the build folder, its own in the system's.
        std::ofstream(dir / "profile" / "gimprc") << "(plug-in-path \"" TARVO_GIMP_PLUGIN_BUILD_DIR
                                                     ":" TARVO_GIMP_SYSTEM_PLUGIN_DIR "\")\n";

        const auto few = distinctColours(30);
        write("indexed.bmp", encoded(40, 30, pattern(40, 30, few)));
        write("rgb.bmp", encoded(60, 5, everyColourOnce(distinctColours(300), 60)));
        // 256 entries exactly: still indexed.
        write("full.bmp", encoded(64, 4, everyColourOnce(distinctColours(255), 64)));
        // Cut short: the rest of the picture is the decoder's white, which
        // joins the colour map; the realignment runs too.
        write("short.bmp", rleFile(5, 4, {E0, 0xF800, 0x07E0}, Bytes(3, 0),
                                   {0x01, 0x02, 0xFE, 0x01, 0x04, 0xFE, 0x02, 0x03}));
        // A full colour map without white: the white of a short stream
        // (nine pixels of sixteen, too few to realign) opens as RGB.
        std::vector<ColourWord> full256{E0};
        for (ColourWord w : distinctColours(300))
            if (w != rle::kWhiteWord && full256.size() < 256)
                full256.push_back(w);
        write("fullshort.bmp", rleFile(8, 2, full256, {}, {0xFE, 0x05, 0x08, 0xFF, 0x01}));
        // A palette that repeats a colour and holds black at index 2, and
        // runs past the stated entries.
        write("repeats.bmp", rleFile(4, 2, {E0, 0x1234, 0x0000, 0x1234, 0x8000}, {},
                                     {0xFE, 0x03, 0x02, 0xFE, 0x02, 0x01, 0xFE, 0x04, 0x01, 0xFE,
                                      0x07, 0x02, 0xFE, 0x01, 0x02}));
        write("empty.bmp", rleFile(0, 7, {E0}, {}, {}));
        write("huge.bmp", rleFile(65535, 65535, {E0}, {}, {0xFE, 0x00, 0x01}));
        write("w3000.bmp", encoded(100, 30, everyColourOnce(distinctColours(3000), 100)));
        write("n2999.bmp", encoded(100, 30, everyColourOnce(distinctColours(2999), 100)));
        // No pixel like its neighbours: each one a three-byte run in the
        // Tarvo software's bytes, where one byte can say it. With 40
        // colours GIMP opens it indexed, with 300 as RGB (and the smallest
        // encoder chooses among palette orders).
        for (const auto& [name, count] : {std::pair{"lone.bmp", 40}, {"lone300.bmp", 300}}) {
            const auto colours = distinctColours(count);
            std::vector<ColourWord> lone;
            for (std::uint32_t y = 0; y < 48; ++y)
                for (std::uint32_t x = 0; x < 64; ++x)
                    lone.push_back(colours[(x * 7 + y * 13) % colours.size()]);
            write(name, encoded(64, 48, lone));
        }
        // Every pixel a new run of three bytes: over 2 MiB of stream.
        std::vector<ColourWord> noise(1024 * 1024);
        for (std::size_t i = 0; i < noise.size(); ++i)
            noise[i] = i % 2 ? 0xF800 : 0x07E0;
        write("noise.bmp", encoded(1024, 1024, noise));
        write("atomic/old.bmp", rleFile(2, 1, {E0, 0xF800}, {}, {0xFE, 0x01, 0x02}));
        write("plain.bmp",
              windowsBitmap(
                  3, 2,
                  {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {1, 2, 3}, {255, 255, 255}, {0, 0, 0}}));
        // A compressed file GIMP can only know by its content.
        write("content.img", files["indexed.bmp"]);

        // The decoder's damaged files (the other corpora go through the
        // plug-in's picture rules in gimp_picture_test).
        for (const char* folder : {"corpus/decoder", "crashes/decoder"})
            for (const auto& entry :
                 fs::recursive_directory_iterator(fs::path(TARVO_FUZZ_DIR) / folder))
                if (entry.is_regular_file() && part("corpus"))
                    corpus.push_back(entry.path());

        const std::string script = dir / "test.scm";
        std::ofstream(script) << scriptText();
        // An ignored SIGXFSZ stays ignored in GIMP and its plug-ins: a write
        // over the limit fails with EFBIG instead of killing the writer.
        std::ofstream(dir / "run.sh")
            << "trap '' XFSZ\nulimit -f " << kFileSizeLimitKiB << "\nexec timeout -k 5 "
            << TARVO_GIMP_HANG_SECONDS << " \"" TARVO_GIMP_EXECUTABLE << "\" -i -d -f"
            << " -b '(load \"" << script << "\")'";
        if (part("main"))
            std::ofstream(dir / "run.sh", std::ios::app)
                << " -b '(file-tarvo-load RUN-NONINTERACTIVE \"" << (dir / "huge.bmp").string()
                << "\" \"huge.bmp\")'";
        std::ofstream(dir / "run.sh", std::ios::app) << " -b '(gimp-quit 0)'\n";
        const std::string command =
            "cd '" + dir.string() + "' && HOME='" + dir.string() + "' GIMP2_DIRECTORY='" +
            (dir / "profile").string() +
            "' BABL_INHIBIT_CACHE=1 ASAN_OPTIONS=detect_leaks=0 sh run.sh >gimp.out 2>gimp.err";
        const auto start = std::chrono::steady_clock::now();
        status = std::system(command.c_str());
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        std::cout << "GIMP batch run: " << took.count() << " s, exit status " << status << "\n";

        errors = readText(dir / "gimp.err");
        std::istringstream results(readText(dir / "results.txt"));
        for (std::string line; std::getline(results, line);) {
            std::istringstream in(line);
            std::string word;
            in >> word;
            if (word == "image") {
                std::string name;
                Opened o;
                int alpha = 0;
                in >> name >> o.baseType >> o.width >> o.height >> alpha;
                o.alpha = alpha != 0;
                for (int v; in >> v;)
                    o.colourMap.push_back(static_cast<std::uint8_t>(v));
                opened[name] = o;
            } else if (word == "pixels") {
                std::string name;
                in >> name;
                Bytes& px = pixels[name];
                for (int v; in >> v;)
                    px.push_back(static_cast<std::uint8_t>(v));
            } else {
                std::string rest;
                std::getline(in >> std::ws, rest);
                rest.erase(rest.find_last_not_of(' ') + 1);
                said.emplace(word, rest);
            }
        }
    }

    static void TearDownTestSuite() {
        std::error_code ec;
        if (!::testing::UnitTest::GetInstance()->Failed())
            fs::remove_all(dir, ec);
        else
            std::cout << "GIMP's files kept in " << dir << "\n";
    }

    static std::string readText(const fs::path& path) {
        const Bytes b = tarvo::test::readFile(path);
        return std::string(b.begin(), b.end());
    }

    static std::string quoted(const fs::path& p) { return "\"" + p.string() + "\""; }

#if defined(TARVO_RLE_COMMAND)
    // What tarvo-rle says (its output and errors) run with `arguments`;
    // its exit status in `code`.
    static std::string tarvoRle(const std::string& arguments, int& code) {
        const fs::path said = dir / "tarvo-rle.out";
        code = std::system(("QT_QPA_PLATFORM=offscreen \"" TARVO_RLE_COMMAND "\" " + arguments +
                            " >" + quoted(said) + " 2>&1")
                               .c_str());
        return readText(said);
    }
#endif

    static std::string scriptText() {
        std::ostringstream s;
        s << "(define dir \"" << dir.string() << "/\")\n"
          << R"SCM(
(define out (open-output-file (string-append dir "results.txt")))
(define (say . items)
  (for-each (lambda (x) (display x out) (display " " out)) items)
  (newline out))
(define (drawable image) (car (gimp-image-get-active-drawable image)))
(define (colour-map image) (vector->list (cadr (gimp-image-get-colormap image))))
; The image's type, size and colour map, then its pixels as GIMP holds
; them (index and alpha when indexed, otherwise red, green, blue and alpha
; when it has alpha), read one by one: a plug-in to write them would be
; started afresh, which takes longer than reading them all.
(define (dump image name)
  (let* ((type (car (gimp-image-base-type image)))
         (d (drawable image))
         (w (car (gimp-image-width image)))
         (h (car (gimp-image-height image))))
    (apply say (append (list "image" name type w h (car (gimp-drawable-has-alpha d)))
                       (if (= type 2) (colour-map image) '())))
    (display "pixels " out)
    (display name out)
    (let loop ((i 0))
      (if (< i (* w h))
          (begin (for-each (lambda (v) (display " " out) (display v out))
                           (vector->list (cadr (gimp-drawable-get-pixel d (modulo i w) (quotient i w)))))
                 (loop (+ i 1)))))
    (newline out)
    image))
(define (open name) (car (gimp-file-load RUN-NONINTERACTIVE (string-append dir name) name)))
; Every colour kept (keep-all-colours TRUE), and as a script gets it by
; default (FALSE): reduced to fit the 3000-entry readers. The file as the
; Tarvo software writes it (optimise-file-size FALSE), or the smallest one
; (TRUE).
(define (export-with image name keep-all optimise)
  (file-tarvo-save RUN-NONINTERACTIVE image (drawable image) (string-append dir name) name
                   keep-all optimise)
  image)
(define (export image name) (export-with image name 1 0))
(define (export-reduced image name) (export-with image name 0 0))
(define (triplets l) (if (null? l) '() (cons (list (car l) (cadr l) (caddr l)) (triplets (cdddr l)))))
)SCM";
        if (part("main")) {
            s << R"SCM(
; Opened by content, exported again.
(for-each (lambda (name) (export (dump (open name) name) (string-append "out-" name)))
          '("indexed.bmp" "rgb.bmp" "full.bmp" "w3000.bmp" "n2999.bmp"))
(for-each (lambda (name) (export-reduced (open name) (string-append "reduced-" name)))
          '("w3000.bmp" "n2999.bmp"))
; The smallest file, every colour kept and reduced.
(for-each (lambda (name) (export (open name) (string-append "out-" name))
                         (export-with (open name) (string-append "small-" name) 1 1))
          '("lone.bmp" "lone300.bmp"))
(export-with (open "w3000.bmp") "small-reduced-w3000.bmp" 0 1)
(for-each (lambda (name) (dump (open name) name))
          '("short.bmp" "fullshort.bmp" "repeats.bmp" "content.img" "plain.bmp"))
; Exported by name as .bmp, a picture goes to GIMP's own BMP plug-in.
(let ((image (open "indexed.bmp")))
  (gimp-file-save RUN-NONINTERACTIVE image (drawable image) (string-append dir "by-name.bmp")
                  "by-name.bmp"))
(say "tarvo-on-plain" (catch "failed" (file-tarvo-load RUN-NONINTERACTIVE
                                        (string-append dir "plain.bmp") "plain.bmp")))
(say "empty" (catch "failed" (open "empty.bmp")))

; An RGBA picture drawn here, exported, and opened again.
(define (alpha-picture w h pixels)
  (let* ((image (car (gimp-image-new w h RGB)))
         (layer (car (gimp-layer-new image w h RGBA-IMAGE "p" 100 LAYER-MODE-NORMAL))))
    (gimp-image-insert-layer image layer 0 0)
    (let loop ((i 0) (ps pixels))
      (if (pair? ps)
          (begin (gimp-drawable-set-pixel layer (modulo i w) (quotient i w) 4 (list->vector (car ps)))
                 (loop (+ i 1) (cdr ps)))))
    image))
(define alpha (alpha-picture )SCM";
            s << kAlphaWidth << " " << kAlphaHeight << " '(";
            for (const AlphaPixel& p : kAlphaPixels)
                s << "(" << int(p.r) << " " << int(p.g) << " " << int(p.b) << " " << int(p.a)
                  << ")";
            s << R"SCM()))
(export alpha "out-alpha.bmp")
(dump (open "out-alpha.bmp") "out-alpha.bmp")
; The same made indexed, its colour map reversed: the export keeps that order.
(gimp-image-convert-indexed alpha 0 0 256 0 0 "")
(let ((map (apply append (reverse (triplets (colour-map alpha))))))
  (gimp-image-set-colormap alpha (length map) (list->vector map)))
(export (dump alpha "alpha-indexed") "out-alpha-indexed.bmp")

; Over the file-size limit: the export fails and the old file stays.
(say "atomic" (catch "failed" (begin (export (open "noise.bmp") "atomic/old.bmp") "written")))
(let ((r (file-tarvo-load-thumb (string-append dir "indexed.bmp") 16)))
  (say "thumb" (cadr r) (caddr r) (car (gimp-image-width (car r))) (car (gimp-image-height (car r)))
       (car (gimp-drawable-has-alpha (drawable (car r))))))
)SCM";
        }
        // Every corpus file through our procedure: a picture or an error.
        for (std::size_t i = 0; i < corpus.size(); ++i)
            s << "(say \"corpus-" << i << "\" (catch \"failed\" (let ((im (car (file-tarvo-load "
              << "RUN-NONINTERACTIVE " << quoted(corpus[i]) << " \"c\")))) (let ((r (list (car "
              << "(gimp-image-width im)) (car (gimp-image-height im))))) (gimp-image-delete im) "
              << "r))))\n";
        s << "(say \"done\")\n(close-output-port out)\n";
        return s.str();
    }

    // The pixels GIMP holds as red, green, blue and alpha: an indexed
    // image's through its colour map.
    static Bytes rgbaOf(const std::string& name) {
        const Opened& o = opened[name];
        const Bytes& px = pixels[name];
        if (o.baseType != 2)
            return px;
        Bytes out;
        for (std::size_t i = 0; i + 1 < px.size(); i += 2) {
            const std::size_t at = std::size_t{px[i]} * 3;
            if (at + 2 >= o.colourMap.size())
                return {}; // an index past the colour map
            out.insert(out.end(),
                       {o.colourMap[at], o.colourMap[at + 1], o.colourMap[at + 2], px[i + 1]});
        }
        return out;
    }

    static std::string saidOnce(const std::string& word) {
        const auto it = said.find(word);
        return it == said.end() ? "(nothing)" : it->second;
    }

    // The decoder's pixels as GIMP must show them: display colours, black
    // transparent.
    static Bytes expectedRgba(const rle::DecodedImage& d) {
        Bytes out;
        for (ColourWord w : d.pixels) {
            const tarvo::Rgb c = tarvo::expandColourWord(w);
            out.insert(out.end(), {c.red, c.green, c.blue,
                                   static_cast<std::uint8_t>(w == rle::kBlackWord ? 0 : 255)});
        }
        return out;
    }

    // The bytes of a file's pixel stream: what follows the palette and gap.
    static std::size_t streamBytes(const Bytes& file) {
        const std::size_t count = file[8] | file[9] << 8;
        const std::size_t gap = file[10] | file[11] << 8;
        return file.size() - std::min(file.size(), rle::kHeaderSize + 2 * count + gap);
    }

    static std::vector<ColourWord> paletteOf(const Bytes& file) {
        std::vector<ColourWord> out;
        const std::size_t count = file[8] | file[9] << 8;
        for (std::size_t i = 1; i < count; ++i)
            out.push_back(static_cast<ColourWord>(file[12 + 2 * i] | file[13 + 2 * i] << 8));
        return out;
    }
};

TEST_F(GimpBatch, TheRunEnds) {
    // The last -b command failing (the oversized file) sets no exit status
    // of its own; a hang would end in timeout's 124.
    EXPECT_EQ(status, 0) << errors;
    EXPECT_EQ(saidOnce("done"), "") << errors;
}

TEST_F(GimpBatch, OpensEveryPixelAndTheColourMapAsTheDecoderReads) {
    // Indexed when the colour map can hold the palette; RGB beyond.
    const std::map<std::string, bool> kinds{
        {"indexed.bmp", true}, {"full.bmp", true}, {"short.bmp", true},      {"repeats.bmp", true},
        {"content.img", true}, {"rgb.bmp", false}, {"fullshort.bmp", false}, {"w3000.bmp", false}};
    for (const auto& [name, indexed] : kinds) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(opened.count(name)) << errors;
        const Opened& o = opened[name];
        const rle::DecodedImage d = tarvo::test::decodeOk(files[name]);
        EXPECT_EQ(o.baseType, indexed ? 2 : 0);
        EXPECT_EQ(o.width, int(d.width));
        EXPECT_EQ(o.height, int(d.height));
        EXPECT_TRUE(o.alpha);
        EXPECT_EQ(rgbaOf(name), expectedRgba(d));
        if (!indexed)
            continue;
        // The colour map is the file's palette in its order, entry 0 black
        // and entries past the file black, then the colours it lacks; each
        // pixel takes its colour's first entry.
        std::vector<ColourWord> map{rle::kBlackWord};
        const rle::detail::ByteReader in(files[name]);
        for (std::uint32_t i = 1; i < d.colourCount; ++i)
            map.push_back(in.word(12 + 2 * i));
        Bytes indices;
        for (ColourWord w : d.pixels) {
            auto at = std::find(map.begin(), map.end(), w);
            if (at == map.end())
                at = map.insert(map.end(), w);
            indices.push_back(
                static_cast<std::uint8_t>(w == rle::kBlackWord ? 0 : at - map.begin()));
            indices.push_back(w == rle::kBlackWord ? 0 : 255);
        }
        Bytes colours;
        for (ColourWord w : map) {
            const tarvo::Rgb c = tarvo::expandColourWord(w);
            colours.insert(colours.end(), {c.red, c.green, c.blue});
        }
        EXPECT_EQ(o.colourMap, colours);
        EXPECT_EQ(pixels[name], indices);
    }
}

TEST_F(GimpBatch, OpenThenExportGivesBackOurEncodersBytes) {
    for (const char* name : {"indexed.bmp", "rgb.bmp", "full.bmp", "w3000.bmp", "n2999.bmp"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(tarvo::test::readFile(dir / ("out-" + std::string(name))), files[name]);
    }
}

TEST_F(GimpBatch, ExportMakesWhatIsLessThanHalfOpaqueIndexZero) {
    const Bytes out = tarvo::test::readFile(dir / "out-alpha.bmp");
    ASSERT_FALSE(out.empty()) << errors;
    const rle::DecodedImage d = tarvo::test::decodeOk(out);
    ASSERT_EQ(d.width, kAlphaWidth);
    ASSERT_EQ(d.height, kAlphaHeight);
    std::vector<ColourWord> expected;
    for (const AlphaPixel& p : kAlphaPixels)
        expected.push_back(p.word);
    EXPECT_EQ(d.pixels, expected);
    // Opened again: what was transparent or black is see-through.
    EXPECT_EQ(rgbaOf("out-alpha.bmp"), expectedRgba(d));
}

TEST_F(GimpBatch, ExportKeepsAnIndexedImagesColourMapOrder) {
    ASSERT_TRUE(opened.count("alpha-indexed")) << errors;
    const Opened& o = opened["alpha-indexed"];
    ASSERT_EQ(o.baseType, 2);
    std::vector<ColourWord> order;
    for (ColourWord w : tarvo::gimp::paletteOrder(o.colourMap))
        if (w != rle::kBlackWord && std::find(order.begin(), order.end(), w) == order.end())
            order.push_back(w);
    const Bytes out = tarvo::test::readFile(dir / "out-alpha-indexed.bmp");
    ASSERT_FALSE(out.empty()) << errors;
    EXPECT_EQ(paletteOf(out), order);
    // The order is not the one a scan would give, or this proves nothing.
    const Bytes gimpPixels = rgbaOf("alpha-indexed");
    const rle::Raster words =
        tarvo::gimp::wordsOfPixels(gimpPixels.data(), kAlphaWidth, kAlphaHeight, 4 * kAlphaWidth)
            .value();
    EXPECT_NE(paletteOf(encoded(kAlphaWidth, kAlphaHeight, words)), order);
    EXPECT_EQ(tarvo::test::decodeOk(out).pixels, words);
}

TEST_F(GimpBatch, WarnsOfMoreColoursThanTheOldReadersShow) {
    // 3000 colours besides black need index 3000, which a 3000-entry table
    // lacks; 2999 fit.
    EXPECT_NE(errors.find("warning: " + (dir / "out-w3000.bmp").string() +
                          ": 3001 palette entries, more than readers with a 3000-entry table "
                          "can show"),
              std::string::npos)
        << errors;
    EXPECT_EQ(errors.find("out-n2999.bmp"), std::string::npos) << errors;
}

TEST_F(GimpBatch, ScriptsGetPicturesReducedToFitUnlessTheyKeepAllColours) {
    // 3001 entries reduced to at most 3000, as tarvo-rle convert --colors
    // 2999 reduces them; 2999 colours and black are left as they are.
    const Bytes reduced = tarvo::test::readFile(dir / "reduced-w3000.bmp");
    ASSERT_GT(reduced.size(), 12u) << errors;
    EXPECT_LE(reduced[8] | reduced[9] << 8, 3000);
    rle::DecodedImage d = tarvo::test::decodeOk(files["w3000.bmp"]);
    rle::Raster words = d.pixels;
    rle::reduceColours(words, d.width, d.height, rle::kFitLegacyReaders);
    EXPECT_EQ(reduced, encoded(d.width, d.height, words));
    EXPECT_EQ(tarvo::test::readFile(dir / "reduced-n2999.bmp"), files["n2999.bmp"]);
    EXPECT_EQ(errors.find("reduced-w3000.bmp"), std::string::npos) << errors;
}

TEST_F(GimpBatch, OptimisedExportIsTheSmallestFileOfTheSamePixels) {
#if !defined(TARVO_RLE_COMMAND)
    GTEST_SKIP() << "tarvo-rle not built";
#else
    // The optimised export, the export of the same choice without it, and
    // the tarvo-rle convert that must give the optimised bytes.
    struct Case {
        const char* optimised;
        const char* standard;
        const char* convertOptions;
        const char* convertInput;
    };
    const Case cases[] = {
        {"small-lone.bmp", "out-lone.bmp", "--smallest", "lone.bmp"},
        {"small-lone300.bmp", "out-lone300.bmp", "--smallest", "lone300.bmp"},
        // Reduced first, then the smallest file of the reduced pixels.
        {"small-reduced-w3000.bmp", "reduced-w3000.bmp", "--smallest --colors 2999", "w3000.bmp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.optimised);
        const Bytes optimised = tarvo::test::readFile(dir / c.optimised);
        const Bytes standard = tarvo::test::readFile(dir / c.standard);
        ASSERT_FALSE(optimised.empty()) << errors;
        ASSERT_FALSE(standard.empty()) << errors;
        // Lone pixels: one byte each where the Tarvo software writes three;
        // the palettes hold the same colours.
        EXPECT_LT(optimised.size(), standard.size());
        EXPECT_LT(streamBytes(optimised) * 2, streamBytes(standard));
        const rle::DecodedImage small = tarvo::test::decodeOk(optimised);
        const rle::DecodedImage plain = tarvo::test::decodeOk(standard);
        EXPECT_FALSE(small.realigned);
        EXPECT_EQ(small.width, plain.width);
        EXPECT_EQ(small.height, plain.height);
        EXPECT_EQ(small.pixels, plain.pixels);

        int code = -1;
        const std::string info = tarvoRle("info " + quoted(dir / c.optimised), code);
        EXPECT_EQ(code, 0) << info;
        EXPECT_NE(info.find("not realigned"), std::string::npos) << info;
        const fs::path converted = dir / ("converted-" + std::string(c.optimised));
        const std::string output =
            tarvoRle("convert --to rle " + std::string(c.convertOptions) + " -o " +
                         quoted(converted) + " " + quoted(dir / c.convertInput),
                     code);
        EXPECT_EQ(code, 0) << output;
        EXPECT_EQ(optimised, tarvo::test::readFile(converted));
    }
#endif
}

TEST_F(GimpBatch, AFailedExportLeavesTheOldFile) {
    EXPECT_EQ(saidOnce("atomic"), "failed");
    EXPECT_NE(errors.find("Could not export '" + (dir / "atomic" / "old.bmp").string() + "'"),
              std::string::npos)
        << errors;
    EXPECT_EQ(tarvo::test::readFile(dir / "atomic" / "old.bmp"), files["atomic/old.bmp"]);
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir / "atomic"))
        left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"old.bmp"});
}

TEST_F(GimpBatch, RefusesWhatItCannotOpenWithAMessage) {
    EXPECT_NE(errors.find("Could not open '" + (dir / "huge.bmp").string() +
                          "': the picture is 65535 × 65535 pixels, more than the limit of "
                          "268435456 pixels"),
              std::string::npos)
        << errors;
    EXPECT_EQ(saidOnce("empty"), "failed");
}

TEST_F(GimpBatch, OrdinaryBitmapsStayWithGimpsOwnPlugin) {
    EXPECT_EQ(saidOnce("tarvo-on-plain"), "failed");
    ASSERT_TRUE(opened.count("plain.bmp")) << errors;
    EXPECT_EQ(opened["plain.bmp"].baseType, 0);
    EXPECT_FALSE(opened["plain.bmp"].alpha);
    EXPECT_EQ(pixels["plain.bmp"],
              (Bytes{255, 0, 0, 0, 255, 0, 0, 0, 255, 1, 2, 3, 255, 255, 255, 0, 0, 0}));
}

TEST_F(GimpBatch, ExportsByTheBmpExtensionStayWithGimpsOwnPlugin) {
    const Bytes written = tarvo::test::readFile(dir / "by-name.bmp");
    ASSERT_GE(written.size(), 2u) << errors;
    EXPECT_EQ(std::string(written.begin(), written.begin() + 2), "BM");
}

TEST_F(GimpBatch, PreviewIsTheThumbnailOfTheWholePicture) {
    // 40 x 30 in 16: 16 x 12, and the picture's own size beside it.
    // With alpha, as the opened image has it: index 0 is transparent.
    EXPECT_EQ(saidOnce("thumb"), "40 30 16 12 1");
}

TEST_F(GimpBatch, DamagedFilesGiveAPictureOrAnError) {
    ASSERT_FALSE(corpus.empty());
    for (std::size_t i = 0; i < corpus.size(); ++i) {
        SCOPED_TRACE(corpus[i].string());
        const Bytes bytes = tarvo::test::readFile(corpus[i]);
        const auto header = rle::RleDecoder::readHeader(bytes);
        std::string expected = "failed";
        if (header && header->width > 0 && header->height > 0 &&
            std::uint64_t{header->width} * header->height <= rle::DecodeLimits{}.maxPixels)
            expected =
                "(" + std::to_string(header->width) + " " + std::to_string(header->height) + ")";
        EXPECT_EQ(saidOnce("corpus-" + std::to_string(i)), expected);
    }
}

} // namespace
