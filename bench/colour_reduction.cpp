// Colour reduction: our reducer against ImageMagick's on real pictures, the
// quality as the PSNR of the display colours against the 5-6-5 original and
// the speed in megapixels a second, every contender on the same pixels in
// one run.
//
//   colour_reduction [--convert] PICTURE...
//
// Each picture is taken to colour words (the 5-6-5 original) and, for each
// palette size N (3000, 256, 64, entry 0 included), reduced by
//   - ours, with error diffusion and without (--colors N-1: N palette
//     entries with black, the same count ImageMagick is given),
//   - Magick++ in this process: quantizeColors(N), Floyd-Steinberg dither,
//     on the display colours of the original,
//   - with --convert, the `convert` program too (`convert IN -colors N
//     -dither FloydSteinberg OUT`, a whole process, reading and writing PNG).
// ImageMagick's result is packed to colour words as our encoder would pack
// it, then shown in display colours like ours. Times are wall clock of one
// run each, side by side; ImageMagick runs on its OpenMP threads, ours on one.
#include "colour_reducer.h"
#include "rle_format.h"

#include <Magick++.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <chrono>
#include <cmath>
#include <cstdio>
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

std::uint32_t colours(const Words& w) {
    return tarvo::rle::countColours({w.width, w.height, w.words.data(), w.width}) + 1; // entry 0
}

struct Outcome {
    double psnr = 0;
    double seconds = 0;
    std::uint32_t entries = 0;
};

Outcome ours(const Words& original, std::uint32_t entries, bool dither) {
    Words w = original;
    const auto start = std::chrono::steady_clock::now();
    tarvo::rle::reduceColours(w.words, w.width, w.height,
                              {.maxColours = entries - 1, .dither = dither});
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    return {psnr(original, w), took.count(), colours(w)};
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
    return {psnr(original, w), took.count(), colours(w)};
}

Outcome convertProgram(const Words& original, std::uint32_t entries, const QString& folder) {
    const std::vector<unsigned char> bytes = displayBytes(original);
    const QImage display(bytes.data(), static_cast<int>(original.width),
                         static_cast<int>(original.height),
                         static_cast<qsizetype>(original.width) * 3, QImage::Format_RGB888);
    const QString in = folder + QStringLiteral("/in.png");
    const QString out = folder + QStringLiteral("/out.png");
    display.save(in);
    QElapsedTimer timer;
    timer.start();
    QProcess::execute(QStringLiteral("convert"),
                      {in, QStringLiteral("-colors"), QString::number(entries),
                       QStringLiteral("-dither"), QStringLiteral("FloydSteinberg"), out});
    const double seconds = static_cast<double>(timer.nsecsElapsed()) / 1e9;
    const Words w = wordsOf(QImage(out));
    if (w.pixels() != original.pixels())
        return {};
    return {psnr(original, w), seconds, colours(w)};
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    Magick::InitializeMagick(argv[0]);
    QStringList files = app.arguments().mid(1);
    const bool withConvert = files.removeAll(QStringLiteral("--convert")) > 0;
    QTemporaryDir folder;
    std::printf("| picture | Mpx | colours | N | ours dither PSNR | ours no dither PSNR | "
                "Magick++ PSNR |%s ours Mpx/s | ours no dither Mpx/s | Magick++ Mpx/s |%s\n",
                withConvert ? " convert PSNR |" : "", withConvert ? " convert s |" : "");
    std::printf("|---|---|---|---|---|---|---|%s---|---|---|%s\n", withConvert ? "---|" : "",
                withConvert ? "---|" : "");
    for (const QString& file : files) {
        const QImage image(file);
        if (image.isNull()) {
            std::fprintf(stderr, "cannot read %s\n", qPrintable(file));
            return 1;
        }
        const Words original = wordsOf(image);
        const double mpx = static_cast<double>(original.pixels()) / 1e6;
        for (const std::uint32_t n : {3000u, 256u, 64u}) {
            const Outcome dithered = ours(original, n, true);
            const Outcome plain = ours(original, n, false);
            const Outcome im = magickxx(original, n);
            Outcome cli;
            if (withConvert)
                cli = convertProgram(original, n, folder.path());
            std::printf("| %s | %.2f | %u | %u | %.2f | %.2f | %.2f |",
                        qPrintable(QFileInfo(file).baseName()), mpx, colours(original), n,
                        dithered.psnr, plain.psnr, im.psnr);
            if (withConvert)
                std::printf(" %.2f |", cli.psnr);
            std::printf(" %.1f | %.1f | %.1f |", mpx / dithered.seconds, mpx / plain.seconds,
                        mpx / im.seconds);
            if (withConvert)
                std::printf(" %.2f |", cli.seconds);
            std::printf("\n");
            if (dithered.entries > n || plain.entries > n)
                std::fprintf(stderr, "%s: ours gave %u and %u entries for %u\n", qPrintable(file),
                             dithered.entries, plain.entries, n);
        }
    }
    return 0;
}
