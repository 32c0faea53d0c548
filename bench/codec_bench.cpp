// Decode and encode speed of our codec beside QOI, stb_image / stb_image_write
// on 24-bit Windows bitmaps, Qt's bitmap reader and writer, and memset of a
// 16-bit raster (the most a decoder could do), on generated pictures and on
// the real pictures of a folder (--pictures, made by bench/collect_pictures.sh),
// all reduced to 5-6-5 colours. Every codec works from memory to memory and
// allocates its own output inside the timed loop, from a warm heap or from
// fresh pages (--heap, see Heap); our codec's large buffers come from its
// kept mappings unless --large-blocks=heap puts them on that heap too. The output of each
// benchmark's last iteration is compared with the source picture, so a fast wrong answer fails
// instead of winning. bench/codec_tables.py makes the tables of rates and
// ratios from the JSON output of a warm and a fresh run.
#include "pictures.h"
#include "rle_decoder.h"
#include "rle_encoder.h"

#include <QBuffer>
#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>

#include <benchmark/benchmark.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <qoi.h>
#include <stb_image.h>
#include <stb_image_write.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarvo::bench {

namespace {

using Bytes = std::vector<std::uint8_t>;

struct MallocFree {
    void operator()(void* p) const { std::free(p); }
};
using MallocPtr = std::unique_ptr<std::uint8_t, MallocFree>;

void appendBytes(void* context, void* data, int size) {
    auto* out = static_cast<Bytes*>(context);
    const auto* p = static_cast<const std::uint8_t*>(data);
    out->insert(out->end(), p, p + size);
}

Bytes stbBmp(const Picture& p) {
    Bytes out;
    stbi_write_bmp_to_func(appendBytes, &out, static_cast<int>(p.width), static_cast<int>(p.height),
                           3, p.rgb.data());
    return out;
}

qoi_desc qoiDesc(const Picture& p) {
    return qoi_desc{p.width, p.height, 3, QOI_SRGB};
}

// A picture and its files in every format, made before any timing.
struct Subject {
    Picture picture;
    std::size_t colours = 0;
    Bytes rle;
    Bytes qoi;
    Bytes bmp;
};

bool sameRgb(const std::uint8_t* rgb, const Picture& p) {
    return rgb && std::memcmp(rgb, p.rgb.data(), p.rgb.size()) == 0;
}

bool sameImage(const QImage& image, const Picture& p) {
    if (image.width() != static_cast<int>(p.width) || image.height() != static_cast<int>(p.height))
        return false;
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    const std::size_t row = std::size_t{p.width} * 3;
    for (std::uint32_t y = 0; y < p.height; ++y)
        if (std::memcmp(rgb.constScanLine(static_cast<int>(y)), p.rgb.data() + y * row, row) != 0)
            return false;
    return true;
}

bool sameWords(const Bytes& rleFile, const Picture& p) {
    auto d = rle::RleDecoder().decode(rleFile);
    return d && d->width == p.width && d->height == p.height && d->pixels == p.words;
}

QImage readQt(const Bytes& bytes) {
    const QByteArray data = QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<qsizetype>(bytes.size()));
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "bmp");
    return reader.read();
}

void finish(benchmark::State& state, const Picture& p, bool correct) {
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * p.pixelCount()));
    state.counters["pixels"] = static_cast<double>(p.pixelCount());
    if (!correct)
        state.SkipWithError("output differs from the source picture");
}

// ---- Decoders ----

void decodeOurs(benchmark::State& state, const Subject& s) {
    const rle::RleDecoder decoder;
    rle::Raster last;
    bool failed = false;
    for (auto _ : state) {
        auto r = decoder.decode(s.rle);
        if (!r) {
            failed = true;
            break;
        }
        last.swap(r->pixels);
    }
    finish(state, s.picture, !failed && last == s.picture.words);
}

void decodeQoi(benchmark::State& state, const Subject& s) {
    MallocPtr last;
    for (auto _ : state) {
        qoi_desc desc{};
        last.reset(static_cast<std::uint8_t*>(
            qoi_decode(s.qoi.data(), static_cast<int>(s.qoi.size()), &desc, 3)));
    }
    finish(state, s.picture, sameRgb(last.get(), s.picture));
}

void decodeStb(benchmark::State& state, const Subject& s) {
    MallocPtr last;
    for (auto _ : state) {
        int w = 0, h = 0, n = 0;
        last.reset(
            stbi_load_from_memory(s.bmp.data(), static_cast<int>(s.bmp.size()), &w, &h, &n, 3));
    }
    finish(state, s.picture, sameRgb(last.get(), s.picture));
}

void decodeQt(benchmark::State& state, const Subject& s) {
    QImage last;
    for (auto _ : state)
        last = readQt(s.bmp);
    finish(state, s.picture, sameImage(last, s.picture));
}

// The limit: a 16-bit raster of the same size allocated and filled.
void decodeMemset(benchmark::State& state, const Subject& s) {
    const std::size_t n = s.picture.pixelCount();
    std::unique_ptr<std::uint16_t[]> last;
    for (auto _ : state) {
        auto raster = std::make_unique_for_overwrite<std::uint16_t[]>(n);
        std::memset(raster.get(), 0xFF, n * sizeof(std::uint16_t));
        benchmark::DoNotOptimize(raster.get());
        benchmark::ClobberMemory();
        last = std::move(raster);
    }
    finish(state, s.picture, true);
}

// ---- Encoders ----

void encodeOurs(benchmark::State& state, const Subject& s) {
    const Picture& p = s.picture;
    const rle::Bgr24View view{p.width, p.height, p.bgr.data(), std::size_t{p.width} * 3};
    rle::ByteBuffer last;
    bool failed = false;
    for (auto _ : state) {
        auto r = rle::RleEncoder::encode(view);
        if (!r) {
            failed = true;
            break;
        }
        last.swap(r->bytes);
    }
    finish(state, p, !failed && sameWords(last, p));
}

void encodeQoi(benchmark::State& state, const Subject& s) {
    const qoi_desc desc = qoiDesc(s.picture);
    MallocPtr last;
    int lastLen = 0;
    for (auto _ : state)
        last.reset(static_cast<std::uint8_t*>(qoi_encode(s.picture.rgb.data(), &desc, &lastLen)));
    bool correct = false;
    if (last) {
        qoi_desc back{};
        MallocPtr rgb(static_cast<std::uint8_t*>(qoi_decode(last.get(), lastLen, &back, 3)));
        correct = sameRgb(rgb.get(), s.picture);
    }
    finish(state, s.picture, correct);
}

void encodeStb(benchmark::State& state, const Subject& s) {
    Bytes last;
    for (auto _ : state) {
        Bytes out = stbBmp(s.picture);
        last.swap(out);
    }
    int w = 0, h = 0, n = 0;
    MallocPtr rgb(stbi_load_from_memory(last.data(), static_cast<int>(last.size()), &w, &h, &n, 3));
    finish(state, s.picture, sameRgb(rgb.get(), s.picture));
}

void encodeQt(benchmark::State& state, const Subject& s) {
    const Picture& p = s.picture;
    const QImage image(p.rgb.data(), static_cast<int>(p.width), static_cast<int>(p.height),
                       static_cast<qsizetype>(p.width) * 3, QImage::Format_RGB888);
    QByteArray last;
    bool failed = false;
    for (auto _ : state) {
        QByteArray out;
        QBuffer buffer(&out);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, "bmp");
        if (!writer.write(image)) {
            failed = true;
            break;
        }
        buffer.close();
        last.swap(out);
    }
    const Bytes bytes(last.begin(), last.end());
    finish(state, p, !failed && sameImage(readQt(bytes), p));
}

// ---- Registration ----

struct Codec {
    const char* name;
    void (*run)(benchmark::State&, const Subject&);
};

constexpr Codec kDecoders[] = {{"ours", decodeOurs},
                               {"qoi", decodeQoi},
                               {"stb", decodeStb},
                               {"qt", decodeQt},
                               {"memset", decodeMemset}};
constexpr Codec kEncoders[] = {
    {"ours", encodeOurs}, {"qoi", encodeQoi}, {"stb", encodeStb}, {"qt", encodeQt}};

// Where every codec's output (and any buffer it takes on the way) comes from.
enum class Heap {
    // Freed blocks stay on glibc's heap and the next output reuses their
    // pages: the mmap and trim thresholds are raised to 1 GiB.
    Warm,
    // As in a program that has just started and opens one picture: the
    // thresholds are held at glibc's starting values (128 KiB), so every
    // block from 128 KiB up is mapped afresh, its pages faulted in as they
    // are first written, and unmapped when freed. Left to itself glibc would
    // raise the threshold after the first such block is freed, and a long
    // benchmark would then measure warm memory that a one-picture program
    // never has.
    Fresh,
};

void useHeap(Heap heap) {
#ifdef __GLIBC__
    const int threshold = heap == Heap::Warm ? 1 << 30 : 128 * 1024;
    mallopt(M_MMAP_THRESHOLD, threshold);
    mallopt(M_TRIM_THRESHOLD, threshold);
#else
    (void)heap;
#endif
}

// A picture to measure: a generated one or a file of the real pictures'
// folder, made the first time a benchmark needs it.
struct Source {
    std::string name; // in the benchmarks' names: picture/size
    std::function<Picture()> make;
};

// A real picture reduced to 5-6-5 colour words; every codec gets the same
// reduced pixels.
std::optional<Picture> loadReduced(const QString& path) {
    QImage image(path);
    if (image.isNull())
        return std::nullopt;
    image = image.convertToFormat(QImage::Format_RGB888);
    const auto w = static_cast<std::uint32_t>(image.width());
    const auto h = static_cast<std::uint32_t>(image.height());
    std::vector<ColourWord> words(std::size_t{w} * h);
    for (std::uint32_t y = 0; y < h; ++y) {
        const std::uint8_t* row = image.constScanLine(static_cast<int>(y));
        for (std::uint32_t x = 0; x < w; ++x)
            words[std::size_t{y} * w + x] =
                packColourWord(row[3 * x], row[3 * x + 1], row[3 * x + 2]);
    }
    return pictureFromWords(w, h, std::move(words));
}

std::vector<Source> sources(const QString& realFolder) {
    std::vector<Source> out;
    for (PictureKind kind : kAllKinds)
        for (std::uint32_t side : kAllSides)
            out.push_back({std::string(kindName(kind)) + "/" + std::to_string(side),
                           [kind, side] { return makePicture(kind, side); }});
    if (realFolder.isEmpty())
        return out;
    const QDir dir(realFolder);
    for (const QFileInfo& file :
         dir.entryInfoList({QStringLiteral("*.png")}, QDir::Files, QDir::Name)) {
        const QImageReader header(file.filePath());
        const QSize size = header.size();
        if (!size.isValid())
            continue;
        const QString path = file.filePath();
        out.push_back({file.completeBaseName().toStdString() + "/" + std::to_string(size.width()) +
                           "x" + std::to_string(size.height()),
                       [path] { return loadReduced(path).value_or(Picture{}); }});
    }
    return out;
}

// Each picture and its files are made the first time a benchmark needs them
// and kept: the run interleaves the benchmarks of all pictures at random
// (so that a change in the machine's load falls on every codec alike), and
// making the 4096-pixel pictures takes seconds.
class SubjectCache {
public:
    const Subject& get(const Source& source) {
        auto& slot = subjects_[source.name];
        if (!slot)
            slot = make(source.make());
        return *slot;
    }

private:
    static std::unique_ptr<Subject> make(Picture picture) {
        auto s = std::make_unique<Subject>();
        s->picture = std::move(picture);
        s->colours = distinctColours(s->picture);
        const Picture& p = s->picture;
        auto rle = rle::RleEncoder::encode(
            rle::Bgr24View{p.width, p.height, p.bgr.data(), std::size_t{p.width} * 3});
        if (rle)
            s->rle = std::move(rle->bytes);
        const qoi_desc desc = qoiDesc(p);
        int len = 0;
        MallocPtr q(static_cast<std::uint8_t*>(qoi_encode(p.rgb.data(), &desc, &len)));
        if (q)
            s->qoi.assign(q.get(), q.get() + len);
        s->bmp = stbBmp(p);
        return s;
    }

    std::map<std::string, std::unique_ptr<Subject>> subjects_;
};

// `--heap=warm|fresh` and `--pictures=FOLDER`, taken out of the arguments
// before Google Benchmark reads them.
struct Options {
    Heap heap = Heap::Warm;
    QString pictures;
    // Our large buffers on the same heap as every other block, for the
    // comparison of the kept mappings with the ordinary heap.
    bool largeBlocksOnHeap = false;
    bool ok = true;
};

Options takeOptions(int& argc, char** argv) {
    Options o;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--heap=warm")
            o.heap = Heap::Warm;
        else if (a == "--heap=fresh")
            o.heap = Heap::Fresh;
        else if (a == "--large-blocks=heap")
            o.largeBlocksOnHeap = true;
        else if (a.rfind("--pictures=", 0) == 0)
            o.pictures = QString::fromStdString(a.substr(11));
        else if (a.rfind("--heap=", 0) == 0)
            o.ok = false;
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    return o;
}

} // namespace

} // namespace tarvo::bench

int main(int argc, char** argv) {
    using namespace tarvo::bench;
    const Options options = takeOptions(argc, argv);
    if (!options.ok) {
        std::fprintf(stderr, "usage: codec_bench [--heap=warm|fresh] [--large-blocks=heap] "
                             "[--pictures=FOLDER] [Google Benchmark flags]\n");
        return 2;
    }
    // One allocator setting for the whole process, for every codec alike;
    // scripts/bench.sh runs a warm and a fresh process in turn.
    useHeap(options.heap);
    // Read once, at the codec's first large block: before any is made.
    if (options.largeBlocksOnHeap)
        setenv("TARVO_LARGE_BLOCKS", "heap", 1);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::AddCustomContext("heap", options.heap == Heap::Warm ? "warm" : "fresh");
    benchmark::AddCustomContext("large_blocks", options.largeBlocksOnHeap ? "heap" : "kept");

    SubjectCache cache;
    const std::vector<Source> all = sources(options.pictures);
    for (const Source& source : all) {
        auto add = [&](const char* op, const Codec& c) {
            benchmark::RegisterBenchmark(
                (std::string(op) + "/" + c.name + "/" + source.name).c_str(),
                [&cache, &source, run = c.run](benchmark::State& state) {
                    const Subject& s = cache.get(source);
                    if (s.picture.pixelCount() == 0 || s.rle.empty()) {
                        state.SkipWithError("the picture could not be read or encoded");
                        return;
                    }
                    const auto pixels = static_cast<double>(s.picture.pixelCount());
                    state.counters["colours"] = static_cast<double>(s.colours);
                    state.counters["ours_bpp"] = static_cast<double>(s.rle.size()) / pixels;
                    state.counters["qoi_bpp"] = static_cast<double>(s.qoi.size()) / pixels;
                    run(state, s);
                })
                ->Unit(benchmark::kMillisecond);
        };
        for (const Codec& c : kDecoders)
            add("decode", c);
        for (const Codec& c : kEncoders)
            add("encode", c);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
