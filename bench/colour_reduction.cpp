// Colour reduction: our reducer against ImageMagick's and pngquant's on real
// pictures, the quality as the PSNR and SSIM of the display colours against
// the 5-6-5 original and the speed in megapixels a second, every contender
// on the same pixels in one run.
//
//   colour_reduction [--convert] [--no-magick] PICTURE...
//
// Each picture is taken to colour words (the 5-6-5 original) and, for each
// count N (2999, 1000, 256, 64, 16), reduced so that at most N distinct
// words remain, black's included, by
//   - ours, with error diffusion and without (--colors N, or N - 1 when the
//     original has black pixels, which stay black),
//   - Magick++ in this process: quantizeColors(N), Floyd-Steinberg dither,
//     on the display colours of the original (unless --no-magick),
//   - with --convert, the `convert` program too (`convert IN -colors N
//     -dither FloydSteinberg OUT`, a whole process, reading and writing PNG),
//   - from N = 256 down, the `pngquant` program (`pngquant --force --output
//     OUT N -- IN`: its defaults, Floyd-Steinberg dithering, a whole process).
// The programs' results are packed to colour words as our encoder packs
// them, then shown in display colours like ours: the colours a Tarvo file
// of them shows. pngquant's PSNR in its own 8-bit colours, before packing,
// is given beside. Times are wall clock of one run each, side by side;
// ImageMagick runs on its OpenMP threads, ours on one.
#include "colour_reducer.h"
#include "rle_format.h"

#include <Magick++.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace {

using tarvo::ColourWord;

struct Words {
    std::uint32_t width = 0, height = 0;
    std::vector<ColourWord> words;
    std::size_t pixels() const { return words.size(); }
};

Words wordsOf(const QImage& image) {
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    Words w{static_cast<std::uint32_t>(rgb.width()), static_cast<std::uint32_t>(rgb.height()), {}};
    w.words.reserve(std::size_t{w.width} * w.height);
    for (int y = 0; y < rgb.height(); ++y) {
        const uchar* row = rgb.constScanLine(y);
        for (int x = 0; x < rgb.width(); ++x)
            w.words.push_back(tarvo::packColourWord(row[3 * x], row[3 * x + 1], row[3 * x + 2]));
    }
    return w;
}

// Three bytes a pixel, the display colours of the words.
std::vector<unsigned char> displayBytes(const Words& w) {
    std::vector<unsigned char> out;
    out.reserve(w.pixels() * 3);
    for (const ColourWord word : w.words) {
        const tarvo::Rgb c = tarvo::expandColourWord(word);
        out.insert(out.end(), {c.red, c.green, c.blue});
    }
    return out;
}

Words wordsOfBytes(std::uint32_t width, std::uint32_t height, const unsigned char* rgb) {
    Words w{width, height, {}};
    w.words.reserve(std::size_t{width} * height);
    for (std::size_t i = 0; i < std::size_t{width} * height; ++i)
        w.words.push_back(tarvo::packColourWord(rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]));
    return w;
}

double psnr(const Words& original, const Words& reduced) {
    double sum = 0;
    for (std::size_t i = 0; i < original.pixels(); ++i) {
        const tarvo::Rgb a = tarvo::expandColourWord(original.words[i]);
        const tarvo::Rgb b = tarvo::expandColourWord(reduced.words[i]);
        const double dr = a.red - b.red, dg = a.green - b.green, db = a.blue - b.blue;
        sum += dr * dr + dg * dg + db * db;
    }
    const double mse = sum / (3.0 * static_cast<double>(original.pixels()));
    return mse == 0 ? INFINITY : 10 * std::log10(255.0 * 255.0 / mse);
}

// SSIM of the display colours (Gaussian window of 11 x 11, sigma 1.5, the
// usual constants for 8-bit channels), the mean over the windows that lie
// inside the picture and over the three channels.
double ssim(const Words& original, const Words& reduced) {
    const int w = static_cast<int>(original.width), h = static_cast<int>(original.height);
    constexpr int kRadius = 5;
    if (w <= 2 * kRadius || h <= 2 * kRadius)
        return NAN;
    double kernel[2 * kRadius + 1];
    double total = 0;
    for (int i = -kRadius; i <= kRadius; ++i)
        total += kernel[i + kRadius] = std::exp(-i * i / (2 * 1.5 * 1.5));
    for (double& k : kernel)
        k /= total;
    const std::vector<unsigned char> a = displayBytes(original), b = displayBytes(reduced);
    const std::size_t n = std::size_t(w) * std::size_t(h);
    // Blurs five planes (x, y, x^2, y^2, xy) along rows, then along columns.
    std::vector<float> planes[5], rows[5];
    for (auto& p : planes)
        p.resize(n);
    for (auto& r : rows)
        r.resize(n);
    const double c1 = (0.01 * 255) * (0.01 * 255), c2 = (0.03 * 255) * (0.03 * 255);
    double sum = 0;
    for (int ch = 0; ch < 3; ++ch) {
        for (std::size_t i = 0; i < n; ++i) {
            const float x = a[3 * i + std::size_t(ch)], y = b[3 * i + std::size_t(ch)];
            planes[0][i] = x, planes[1][i] = y, planes[2][i] = x * x, planes[3][i] = y * y,
            planes[4][i] = x * y;
        }
        for (int p = 0; p < 5; ++p)
            for (int y = 0; y < h; ++y)
                for (int x = kRadius; x < w - kRadius; ++x) {
                    double v = 0;
                    for (int k = -kRadius; k <= kRadius; ++k)
                        v += kernel[k + kRadius] * planes[p][std::size_t(y) * w + x + k];
                    rows[p][std::size_t(y) * w + x] = static_cast<float>(v);
                }
        for (int y = kRadius; y < h - kRadius; ++y)
            for (int x = kRadius; x < w - kRadius; ++x) {
                double m[5];
                for (int p = 0; p < 5; ++p) {
                    double v = 0;
                    for (int k = -kRadius; k <= kRadius; ++k)
                        v += kernel[k + kRadius] * rows[p][std::size_t(y + k) * w + x];
                    m[p] = v;
                }
                const double vx = m[2] - m[0] * m[0], vy = m[3] - m[1] * m[1],
                             cov = m[4] - m[0] * m[1];
                sum += ((2 * m[0] * m[1] + c1) * (2 * cov + c2)) /
                       ((m[0] * m[0] + m[1] * m[1] + c1) * (vx + vy + c2));
            }
    }
    return sum / (3.0 * (w - 2 * kRadius) * (h - 2 * kRadius));
}

bool hasBlack(const Words& w) {
    return std::find(w.words.begin(), w.words.end(), tarvo::rle::kBlackWord) != w.words.end();
}

// Distinct words, black's included where the picture has black pixels.
std::uint32_t colours(const Words& w) {
    return tarvo::rle::countColours({w.width, w.height, w.words.data(), w.width}) +
           (hasBlack(w) ? 1 : 0);
}

struct Outcome {
    double psnr = 0;
    double ssim = 0;
    double seconds = 0;
    std::uint32_t entries = 0;
};

Outcome ours(const Words& original, std::uint32_t entries, bool dither) {
    Words w = original;
    const std::uint32_t besidesBlack = hasBlack(original) ? entries - 1 : entries;
    const auto start = std::chrono::steady_clock::now();
    tarvo::rle::reduceColours(w.words, w.width, w.height,
                              {.maxColours = besidesBlack, .dither = dither});
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    return {psnr(original, w), ssim(original, w), took.count(), colours(w)};
}

Outcome magickxx(const Words& original, std::uint32_t entries) {
    const std::vector<unsigned char> bytes = displayBytes(original);
    Magick::Image image(original.width, original.height, "RGB", Magick::CharPixel, bytes.data());
    const auto start = std::chrono::steady_clock::now();
    image.quantizeColors(entries);
    image.quantizeDither(true);
    image.quantizeDitherMethod(Magick::FloydSteinbergDitherMethod);
    image.quantize();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::vector<unsigned char> out(bytes.size());
    image.write(0, 0, original.width, original.height, "RGB", Magick::CharPixel, out.data());
    const Words w = wordsOfBytes(original.width, original.height, out.data());
    return {psnr(original, w), ssim(original, w), took.count(), colours(w)};
}

// Runs a program that reads `in.png` and writes `out.png` in `folder`: the
// words of what it wrote, its own colours before packing, and its seconds.
struct ProgramRun {
    Words words;
    std::vector<unsigned char> display; // its output, three bytes a pixel
    double seconds = 0;
};

ProgramRun runProgram(const Words& original, const QString& folder, const QString& program,
                      const QStringList& arguments) {
    const std::vector<unsigned char> bytes = displayBytes(original);
    const QImage display(bytes.data(), static_cast<int>(original.width),
                         static_cast<int>(original.height),
                         static_cast<qsizetype>(original.width) * 3, QImage::Format_RGB888);
    const QString in = folder + QStringLiteral("/in.png");
    const QString out = folder + QStringLiteral("/out.png");
    QFile::remove(out);
    display.save(in);
    QElapsedTimer timer;
    timer.start();
    QProcess::execute(program, arguments);
    ProgramRun run;
    run.seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    const QImage result = QImage(out).convertToFormat(QImage::Format_RGB888);
    if (result.width() != static_cast<int>(original.width) ||
        result.height() != static_cast<int>(original.height))
        return {};
    run.words = wordsOf(result);
    for (int y = 0; y < result.height(); ++y) {
        const uchar* row = result.constScanLine(y);
        run.display.insert(run.display.end(), row, row + 3 * result.width());
    }
    return run;
}

Outcome convertProgram(const Words& original, std::uint32_t entries, const QString& folder) {
    const ProgramRun run =
        runProgram(original, folder, QStringLiteral("convert"),
                   {folder + QStringLiteral("/in.png"), QStringLiteral("-colors"),
                    QString::number(entries), QStringLiteral("-dither"),
                    QStringLiteral("FloydSteinberg"), folder + QStringLiteral("/out.png")});
    if (run.words.pixels() != original.pixels())
        return {};
    return {psnr(original, run.words), ssim(original, run.words), run.seconds, colours(run.words)};
}

// pngquant with its defaults (Floyd-Steinberg dithering, speed 4), N
// colours. `ownPsnr` is its result in its own 8-bit colours, before they are
// packed to words.
Outcome pngquantProgram(const Words& original, std::uint32_t entries, const QString& folder,
                        double* ownPsnr) {
    const ProgramRun run = runProgram(
        original, folder, QStringLiteral("pngquant"),
        {QStringLiteral("--force"), QStringLiteral("--output"), folder + QStringLiteral("/out.png"),
         QString::number(entries), QStringLiteral("--"), folder + QStringLiteral("/in.png")});
    if (run.words.pixels() != original.pixels())
        return {};
    const std::vector<unsigned char> reference = displayBytes(original);
    double sum = 0;
    for (std::size_t i = 0; i < reference.size(); ++i) {
        const double d = static_cast<double>(reference[i]) - static_cast<double>(run.display[i]);
        sum += d * d;
    }
    *ownPsnr = sum == 0
                   ? INFINITY
                   : 10 * std::log10(255.0 * 255.0 * static_cast<double>(reference.size()) / sum);
    return {psnr(original, run.words), ssim(original, run.words), run.seconds, colours(run.words)};
}

} // namespace

// A table cell: the value, or a dash where the contender did not run.
std::string cell(std::optional<double> value, const char* format) {
    if (!value)
        return "—";
    char text[32];
    std::snprintf(text, sizeof text, format, *value);
    return text;
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    Magick::InitializeMagick(argv[0]);
    QStringList files = app.arguments().mid(1);
    const bool withConvert = files.removeAll(QStringLiteral("--convert")) > 0;
    const bool withMagick = files.removeAll(QStringLiteral("--no-magick")) == 0;
    QTemporaryDir folder;
    std::printf("| | | | | PSNR (dB) | | | | | | SSIM | | | Mpx/s | | | seconds | |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    std::printf("| picture | Mpx | colours | N | ours, dithered | ours, not dithered | Magick++ | "
                "`convert` | pngquant | pngquant, own colours | ours, dithered | Magick++ | "
                "pngquant | ours, dithered | ours, not dithered | Magick++ | `convert` | "
                "pngquant |\n");
    for (const QString& file : files) {
        const QImage image(file);
        if (image.isNull()) {
            std::fprintf(stderr, "cannot read %s\n", qPrintable(file));
            return 1;
        }
        const Words original = wordsOf(image);
        const double mpx = static_cast<double>(original.pixels()) / 1e6;
        for (const std::uint32_t n : {2999u, 1000u, 256u, 64u, 16u}) {
            const Outcome dithered = ours(original, n, true);
            const Outcome plain = ours(original, n, false);
            std::optional<Outcome> im, cli, quant;
            double quantOwn = 0;
            if (withMagick)
                im = magickxx(original, n);
            if (withConvert)
                cli = convertProgram(original, n, folder.path());
            if (n <= 256)
                quant = pngquantProgram(original, n, folder.path(), &quantOwn);
            const auto psnrOf = [](const std::optional<Outcome>& o) {
                return o ? std::optional<double>(o->psnr) : std::nullopt;
            };
            const auto ssimOf = [](const std::optional<Outcome>& o) {
                return o ? std::optional<double>(o->ssim) : std::nullopt;
            };
            std::printf(
                "| %s | %.2f | %u | %u | %.2f | %.2f | %s | %s | %s | %s | %.4f | %s | %s | %.1f "
                "| %.1f | %s | %s | %s |\n",
                qPrintable(QFileInfo(file).baseName()), mpx, colours(original), n, dithered.psnr,
                plain.psnr, cell(psnrOf(im), "%.2f").c_str(), cell(psnrOf(cli), "%.2f").c_str(),
                cell(psnrOf(quant), "%.2f").c_str(),
                cell(quant ? std::optional<double>(quantOwn) : std::nullopt, "%.2f").c_str(),
                dithered.ssim, cell(ssimOf(im), "%.4f").c_str(),
                cell(ssimOf(quant), "%.4f").c_str(), mpx / dithered.seconds, mpx / plain.seconds,
                cell(im ? std::optional<double>(mpx / im->seconds) : std::nullopt, "%.1f").c_str(),
                cell(cli ? std::optional<double>(cli->seconds) : std::nullopt, "%.2f").c_str(),
                cell(quant ? std::optional<double>(quant->seconds) : std::nullopt, "%.2f").c_str());
            std::fflush(stdout);
            if (dithered.entries > n || plain.entries > n)
                std::fprintf(stderr, "%s: ours gave %u and %u entries for %u\n", qPrintable(file),
                             dithered.entries, plain.entries, n);
        }
    }
    return 0;
}
