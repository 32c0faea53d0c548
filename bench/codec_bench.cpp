// Decode and encode speed of our codec beside QOI, stb_image / stb_image_write
// on 24-bit Windows bitmaps, Qt's bitmap reader and writer, and memset of a
// 16-bit raster (the most a decoder could do). Every codec works from memory
// to memory and allocates its own output inside the timed loop. The output of
// each benchmark's last iteration is compared with the source picture, so a
// fast wrong answer fails instead of winning. At the end one table gives the
// rates and the ratios ours / peer, all from this one run.
#include "median_reporter.h"
#include "pictures.h"
#include "rle_decoder.h"
#include "rle_encoder.h"

#include <QBuffer>
#include <QByteArray>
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
    PictureKind kind;
    Picture picture;
    std::size_t colours = 0;
    Bytes rle;
    Bytes qoi;
    Bytes bmp;
};

// Each picture and its files are made the first time a benchmark needs them
// and kept: the run interleaves the benchmarks of all pictures at random
// (so that a change in the machine's load falls on every codec alike), and
// making the 4096-pixel pictures takes seconds.
class SubjectCache {
public:
    const Subject& get(PictureKind kind, std::uint32_t side) {
        auto& slot = subjects_[{static_cast<int>(kind), side}];
        if (!slot)
            slot = make(kind, side);
        return *slot;
    }

private:
    static std::unique_ptr<Subject> make(PictureKind kind, std::uint32_t side) {
        auto s = std::make_unique<Subject>();
        s->kind = kind;
        s->picture = makePicture(kind, side);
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

    std::map<std::pair<int, std::uint32_t>, std::unique_ptr<Subject>> subjects_;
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

// ---- The table ----

struct Codec {
    const char* name;  // in the benchmark's name
    const char* label; // in the table
    void (*run)(benchmark::State&, const Subject&);
};

constexpr Codec kDecoders[] = {{"ours", "ours", decodeOurs},
                               {"qoi", "QOI", decodeQoi},
                               {"stb", "stb_image", decodeStb},
                               {"qt", "Qt", decodeQt},
                               {"memset", "memset", decodeMemset}};
constexpr Codec kEncoders[] = {{"ours", "ours", encodeOurs},
                               {"qoi", "QOI", encodeQoi},
                               {"stb", "stb_image_write", encodeStb},
                               {"qt", "Qt", encodeQt}};

std::string benchName(const char* op, const char* codec, PictureKind kind, std::uint32_t side) {
    return std::string(op) + "/" + codec + "/" + kindName(kind) + "/" + std::to_string(side);
}

// Keeps each benchmark's rate for the table, the median over its repetitions
// (one repetition may be slowed by other work on a shared machine, or sped up
// by memory a previous benchmark left mapped), and shows the usual console
// output: the aggregates alone when repetitions run.
// Megapixels a second of CPU time, for the benchmarks that count pixels.
class TableReporter : public tarvo::bench::MedianReporter {
public:
    std::optional<double> sample(const Run& run) const override {
        const auto pixels = run.counters.find("pixels");
        const double s = seconds(run.GetAdjustedCPUTime(), run);
        if (pixels == run.counters.end() || s <= 0)
            return std::nullopt;
        return pixels->second.value / s / 1e6;
    }
};

std::string cell(std::optional<double> v, const char* format) {
    if (!v)
        return "-";
    char buf[32];
    std::snprintf(buf, sizeof buf, format, *v);
    return buf;
}

std::optional<double> ratio(std::optional<double> a, std::optional<double> b) {
    if (!a || !b || *b <= 0)
        return std::nullopt;
    return *a / *b;
}

struct Target {
    std::string what;
    std::vector<std::string> misses;
    int checked = 0;
};

// What the table tells of each picture besides the rates.
struct PictureFacts {
    std::size_t colours = 0;
    double oursBytesPerPixel = 0;
    double qoiBytesPerPixel = 0;
};
using FactsTable = std::map<std::pair<int, std::uint32_t>, PictureFacts>;

void printTable(const TableReporter& rep, const FactsTable& facts) {
    std::printf(
        "\nMegapixels per second (median of the repetitions, CPU time), and ours / peer\n\n");
    std::printf("| op | picture | side | colours | bytes/px ours, QOI | ours | QOI | stb | Qt | "
                "memset | ours/QOI | ours/stb | ours/Qt | ours/memset |\n");
    std::printf("|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");

    Target decStb{"decode >= stb_image on every picture", {}, 0};
    Target decQoi{"decode >= 1.5 x QOI (noise: >= 1 x QOI)", {}, 0};
    Target decMemset{"decode >= 0.25 x memset on the flat pictures", {}, 0};
    Target encQoi{"encode >= QOI (noise: >= 2 x QOI)", {}, 0};
    auto check = [](Target& t, std::optional<double> r, double min, const std::string& where) {
        ++t.checked;
        if (!r || *r < min)
            t.misses.push_back(where + " (" + cell(r, "%.2f") + ")");
    };

    for (const char* op : {"decode", "encode"}) {
        const bool decode = std::strcmp(op, "decode") == 0;
        for (PictureKind kind : kAllKinds) {
            for (std::uint32_t side : kAllSides) {
                auto r = [&](const char* codec) {
                    return rep.median(benchName(op, codec, kind, side));
                };
                const auto ours = r("ours"), qoi = r("qoi"), stb = r("stb"), qt = r("qt");
                const auto mem = decode ? r("memset") : std::nullopt;
                if (!ours && !qoi && !stb && !qt && !mem)
                    continue;
                const auto it = facts.find({static_cast<int>(kind), side});
                std::string colours = "-", sizes = "-";
                if (it != facts.end()) {
                    char buf[48];
                    std::snprintf(buf, sizeof buf, "%.2f, %.2f", it->second.oursBytesPerPixel,
                                  it->second.qoiBytesPerPixel);
                    colours = std::to_string(it->second.colours);
                    sizes = buf;
                }
                std::printf(
                    "| %s | %s | %u | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n", op,
                    kindName(kind), side, colours.c_str(), sizes.c_str(),
                    cell(ours, "%.0f").c_str(), cell(qoi, "%.0f").c_str(),
                    cell(stb, "%.0f").c_str(), cell(qt, "%.0f").c_str(), cell(mem, "%.0f").c_str(),
                    cell(ratio(ours, qoi), "%.2f").c_str(), cell(ratio(ours, stb), "%.2f").c_str(),
                    cell(ratio(ours, qt), "%.2f").c_str(), cell(ratio(ours, mem), "%.3f").c_str());
                const std::string where = std::string(kindName(kind)) + " " + std::to_string(side);
                const bool noisy = kind == PictureKind::Noise;
                if (decode) {
                    check(decStb, ratio(ours, stb), 1.0, where);
                    check(decQoi, ratio(ours, qoi), noisy ? 1.0 : 1.5, where);
                    if (kind == PictureKind::Flat || kind == PictureKind::PixelArt)
                        check(decMemset, ratio(ours, mem), 0.25, where);
                } else {
                    check(encQoi, ratio(ours, qoi), noisy ? 2.0 : 1.0, where);
                }
            }
        }
    }
    std::printf("\nTargets\n");
    for (const Target* t : {&decStb, &decQoi, &decMemset, &encQoi}) {
        if (t->checked == 0)
            continue;
        std::printf("  %-48s %s", t->what.c_str(), t->misses.empty() ? "met" : "MISSED:");
        for (const auto& m : t->misses)
            std::printf(" %s;", m.c_str());
        std::printf("\n");
    }
    for (const auto& [name, why] : rep.failures())
        std::printf("  FAILED %s: %s\n", name.c_str(), why.c_str());
}

} // namespace

} // namespace tarvo::bench

int main(int argc, char** argv) {
    using namespace tarvo::bench;
#ifdef __GLIBC__
    // Every codec's output comes from the heap and goes back to it, never
    // from fresh pages. Left to itself, glibc maps blocks of 32 MiB and more
    // afresh for each allocation and reuses smaller ones or not depending on
    // what ran before, so a 4096-pixel rate would measure the page faults of
    // the machine (costly in a virtual machine) and the luck of the heap more
    // than the codec. The same for all codecs and for memset.
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
#endif
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;

    SubjectCache cache;
    FactsTable facts;
    for (PictureKind kind : kAllKinds) {
        for (std::uint32_t side : kAllSides) {
            auto add = [&](const char* op, const Codec& c) {
                benchmark::RegisterBenchmark(
                    benchName(op, c.name, kind, side).c_str(),
                    [&cache, &facts, kind, side, run = c.run](benchmark::State& state) {
                        const Subject& s = cache.get(kind, side);
                        const auto pixels = static_cast<double>(s.picture.pixelCount());
                        facts[{static_cast<int>(kind), side}] = {
                            s.colours, static_cast<double>(s.rle.size()) / pixels,
                            static_cast<double>(s.qoi.size()) / pixels};
                        run(state, s);
                    })
                    ->Unit(benchmark::kMillisecond);
            };
            for (const Codec& c : kDecoders)
                add("decode", c);
            for (const Codec& c : kEncoders)
                add("encode", c);
        }
    }

    TableReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printTable(reporter, facts);
    benchmark::Shutdown();
    return 0;
}
