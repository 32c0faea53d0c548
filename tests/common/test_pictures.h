// Pictures the Qt-side tests of colour counts share.
#pragma once

#include "rle_format.h"

#include <QImage>

namespace tarvo::test {

// `colours` distinct colour words besides black, spread over the word space,
// every 9th pixel black (or, without `black`, another of the colours), in
// display colours (exact in a PNG).
inline QImage distinctColours(int colours, bool black = true) {
    const int width = 100;
    const int height = (colours * 9 / 8 + width - 1) / width + 1;
    QImage img(width, height, QImage::Format_RGB32);
    int next = 0;
    for (int i = 0; i < width * height; ++i) {
        ColourWord w = 0;
        if (i % 9 != 4 || !black) {
            // 40499 shares no factor with 65535: k * 40499 runs through
            // every word but black once.
            w = static_cast<ColourWord>((next++ % colours) * 40499 % 65535 + 1);
        }
        const Rgb c = expandColourWord(w);
        img.setPixel(i % width, i / width, qRgb(c.red, c.green, c.blue));
    }
    return img;
}

} // namespace tarvo::test
