// The smallest-file encoder beside today's encoder and QOI, on given picture
// files: bytes, encode rates in this one process, and the round trip.
//
//   smallest_bench [--rounds N] FILE...
//
// A PNG (or any picture Qt reads) becomes colour words as `tarvo-rle convert
// --to rle` makes them (alpha below half to index 0); a Tarvo RLE file (a
// photograph reduced with `--colors 2999`, say) gives its decoded words.
// Both encoders take the same words; QOI takes their display colours (three
// channels), the same pixels. Each encoder runs `rounds` times (default 5),
// the two in turn, and the fastest run of each counts: on a shared machine
// the least disturbed one.
//
// Every --smallest file is decoded by the fast loop and the checked pass and
// must give the words back with no realignment; the program fails otherwise.
// It prints a Markdown table and the figures the targets name.
#include "colour_words.h"
#include "rle_decoder.h"
#include "rle_encoder.h"
#include "smallest_encoder.h"

#include <QFileInfo>
#include <QImage>

#include <qoi.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using namespace tarvo;
using Clock = std::chrono::steady_clock;

// The colour words of one picture, row after row, with its size.
struct Words {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<ColourWord> words;
};

// Reads the whole file. If it begins with the two Tarvo RLE magic bytes it is decoded and its
// pixels copied; otherwise Qt reads it. A file that cannot be opened reads as no bytes and then
// fails in Qt. Returns false when decoding or reading fails, and out is then left untouched.
bool loadWords(const std::string& path, Words& out) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    if (bytes.size() >= 2 && bytes[0] == rle::kMagic0 && bytes[1] == rle::kMagic1) {
        const auto d = rle::RleDecoder().decode(bytes);
        if (!d)
            return false;
        out = {d->width, d->height, std::vector<ColourWord>(d->pixels.begin(), d->pixels.end())};
        return true;
    }
    QImage image(QString::fromStdString(path));
    if (image.isNull())
        return false;
    const auto w = static_cast<std::uint32_t>(image.width());
    const auto h = static_cast<std::uint32_t>(image.height());
    rle::Result<rle::Raster> words = rle::Error::BadPicture;
    // Pictures with an alpha channel go through RGBA so that colourWords sees the alpha; the rest
    // go through BGR, 3 bytes a pixel. Either way Qt's bytesPerLine is passed as the stride, since
    // Qt may pad rows.
    if (image.hasAlphaChannel()) {
        const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
        words = rle::colourWords(rle::Rgba32View{w, h, rgba.constBits(),
                                                 static_cast<std::size_t>(rgba.bytesPerLine()),
                                                 rle::ChannelOrder::Rgba});
    } else {
        const QImage bgr = image.convertToFormat(QImage::Format_BGR888);
        words = rle::colourWords(
            rle::Bgr24View{w, h, bgr.constBits(), static_cast<std::size_t>(bgr.bytesPerLine())});
    }
    if (!words)
        return false;
    out = {w, h, std::vector<ColourWord>(words->begin(), words->end())};
    return true;
}

// Expands each word to 3 bytes and encodes them with QOI's three-channel sRGB form. Only the
// encoded size is kept; the buffer is freed at once.
std::size_t qoiBytes(const Words& p) {
    std::vector<std::uint8_t> rgb;
    rgb.reserve(p.words.size() * 3);
    for (const ColourWord w : p.words) {
        const Rgb c = expandColourWord(w);
        rgb.insert(rgb.end(), {c.red, c.green, c.blue});
    }
    const qoi_desc desc{p.width, p.height, 3, QOI_SRGB};
    int size = 0;
    void* encoded = qoi_encode(rgb.data(), &desc, &size);
    std::free(encoded);
    return static_cast<std::size_t>(size);
}

// One table row: today's, --smallest and QOI sizes in bytes, and the fastest encode of each of the
// two encoders in seconds.
struct Row {
    std::string name;
    std::uint32_t width, height, colours;
    std::size_t today, smallest, qoi;
    double todaySeconds, smallestSeconds;
};

// Sorts its own copy. An empty list gives 0. Three values give the middle one, and four give the
// mean of the middle two, so {1, 2, 4, 9} gives 3.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

} // namespace

int main(int argc, char** argv) {
    int rounds = 5;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        // --rounds takes the next argument; a value atoi reads as 0 or less, which includes a
        // non-number, becomes 1. A --rounds with nothing after it, like every other argument, is
        // taken as a file name.
        if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
        else
            files.emplace_back(argv[i]);
    }
    std::vector<Row> rows;
    bool failed = false;
    for (const std::string& file : files) {
        Words p;
        if (!loadWords(file, p)) {
            std::fprintf(stderr, "cannot read %s\n", file.c_str());
            failed = true;
            continue;
        }
        // The row stride is the width in words, as the words are packed with no padding.
        const rle::WordView view{p.width, p.height, p.words.data(), p.width};
        // The bests start far above any real time, so the first round always replaces them.
        double todayBest = 1e30, smallestBest = 1e30;
        std::size_t todayBytes = 0, smallestBytes = 0;
        std::uint32_t colours = 0;
        rle::ByteBuffer smallestFile;
        for (int r = 0; r < rounds; ++r) {
            // The two encoders run back to back in each round, and each keeps its fastest round. A
            // failure of either ends the program at once with status 1.
            auto t0 = Clock::now();
            const auto today = rle::RleEncoder::encode(view);
            auto t1 = Clock::now();
            const auto smallest = rle::SmallestEncoder::encode(view);
            auto t2 = Clock::now();
            if (!today || !smallest) {
                std::fprintf(stderr, "%s: encoding failed\n", file.c_str());
                return 1;
            }
            todayBest = std::min(todayBest, std::chrono::duration<double>(t1 - t0).count());
            smallestBest = std::min(smallestBest, std::chrono::duration<double>(t2 - t1).count());
            // Sizes and the colour count come from the last round, while the file checked for the
            // round trip is the first round's.
            todayBytes = today->bytes.size();
            smallestBytes = smallest->bytes.size();
            colours = today->colourCount;
            if (r == 0)
                smallestFile = smallest->bytes;
        }
        // The --smallest file must decode through both the fast decoder and the checked-only pass.
        // Neither may realign, and each must give exactly the source words. A mismatch marks the
        // run failed, but the row is still shown.
        const auto fast = rle::RleDecoder().decode(smallestFile);
        const auto checked = rle::detail::decodeCheckedOnly(smallestFile);
        if (!fast || !checked || fast->realigned || checked->realigned ||
            !(fast->pixels == p.words) || !(checked->pixels == p.words)) {
            std::fprintf(stderr, "%s: the --smallest file does not decode to the picture\n",
                         file.c_str());
            failed = true;
        }
        // completeBaseName drops the last suffix, so "flat-1024.png" is named "flat-1024".
        rows.push_back(Row{QFileInfo(QString::fromStdString(file)).completeBaseName().toStdString(),
                           p.width, p.height, colours, todayBytes, smallestBytes, qoiBytes(p),
                           todayBest, smallestBest});
    }

    std::printf("| picture | size | colours | today's bytes | --smallest | ratio | QOI | "
                "RL < QOI | today Mpx/s | --smallest Mpx/s | speed ratio |\n"
                "|---|---|---|---|---|---|---|---|---|---|---|\n");
    std::vector<double> ratios, speedRatios;
    std::size_t totalToday = 0, totalSmallest = 0, beatsQoi = 0, larger = 0;
    double pixels = 0, todayTime = 0, smallestTime = 0;
    for (const Row& r : rows) {
        const double px = double(r.width) * r.height;
        // A ratio below 1 means the --smallest file is smaller. Rates are millions of pixels per
        // second.
        const double ratio = double(r.smallest) / double(r.today);
        const double todayRate = px / r.todaySeconds / 1e6;
        const double smallestRate = px / r.smallestSeconds / 1e6;
        ratios.push_back(ratio);
        speedRatios.push_back(smallestRate / todayRate);
        totalToday += r.today;
        totalSmallest += r.smallest;
        beatsQoi += r.smallest < r.qoi ? 1 : 0;
        larger += r.smallest > r.today ? 1 : 0;
        pixels += px;
        todayTime += r.todaySeconds;
        smallestTime += r.smallestSeconds;
        std::printf("| %s | %u × %u | %u | %zu | %zu | %.3f | %zu | %s | %.0f | %.0f | %.2f |\n",
                    r.name.c_str(), r.width, r.height, r.colours, r.today, r.smallest, ratio, r.qoi,
                    r.smallest < r.qoi ? "yes" : "no", todayRate, smallestRate,
                    smallestRate / todayRate);
    }
    // With no rows the table stays empty and the program exits with 1 here, before max_element and
    // min_element could be given an empty range.
    if (rows.empty())
        return 1;
    const double totalRatio = double(totalSmallest) / double(totalToday);
    const double medianRatio = median(ratios);
    const double qoiShare = double(beatsQoi) / double(rows.size());
    // Equals todayTime / smallestTime, the rate ratio over all pictures together. It weights each
    // picture by its time, unlike the per-picture median; for example, 2 s today against 4 s for
    // --smallest gives 0.5.
    const double speed = (pixels / smallestTime) / (pixels / todayTime);
    std::printf("\n%zu pictures. --smallest / today's bytes: total %.3f, median %.3f, "
                "largest %.3f, smallest %.3f (target: total and median <= 0.55)\n",
                rows.size(), totalRatio, medianRatio,
                *std::max_element(ratios.begin(), ratios.end()),
                *std::min_element(ratios.begin(), ratios.end()));
    std::printf("Files larger than today's: %zu (target: none)\n", larger);
    std::printf("RL --smallest smaller than QOI: %zu of %zu, %.0f %% (target: >= 80 %%)\n",
                beatsQoi, rows.size(), 100 * qoiShare);
    std::printf("Encode rate over all pictures: today's %.0f Mpx/s, --smallest %.0f Mpx/s, ratio "
                "%.3f; per picture median %.3f, lowest %.3f (target: >= 0.25)\n",
                pixels / todayTime / 1e6, pixels / smallestTime / 1e6, speed, median(speedRatios),
                *std::min_element(speedRatios.begin(), speedRatios.end()));
    // By kind of picture: the name up to its first '-'.
    std::printf(
        "\n| kind | pictures | median ratio | total ratio | RL < QOI |\n|---|---|---|---|---|\n");
    std::vector<std::string> kinds;
    for (const Row& r : rows) {
        // The kind is the name up to its first '-', or the whole name when it has none. Kinds keep
        // the order in which they first appear.
        const std::string kind = r.name.substr(0, r.name.find('-'));
        if (std::find(kinds.begin(), kinds.end(), kind) == kinds.end())
            kinds.push_back(kind);
    }
    for (const std::string& kind : kinds) {
        std::vector<double> kindRatios;
        std::size_t today = 0, smallest = 0, wins = 0;
        for (const Row& r : rows)
            if (r.name.substr(0, r.name.find('-')) == kind) {
                kindRatios.push_back(double(r.smallest) / double(r.today));
                today += r.today;
                smallest += r.smallest;
                wins += r.smallest < r.qoi ? 1 : 0;
            }
        std::printf("| %s | %zu | %.3f | %.3f | %zu of %zu |\n", kind.c_str(), kindRatios.size(),
                    median(kindRatios), double(smallest) / double(today), wins, kindRatios.size());
    }
    // All five targets must hold to print "met". The exit status depends only on unreadable files
    // and failed round trips, not on the targets.
    const bool met = totalRatio <= 0.55 && medianRatio <= 0.55 && larger == 0 && qoiShare >= 0.8 &&
                     speed >= 0.25;
    std::printf("Targets %s.%s\n", met ? "met" : "MISSED",
                failed ? " Round trip FAILED." : " Every file decoded to its picture.");
    return failed ? 1 : 0;
}
