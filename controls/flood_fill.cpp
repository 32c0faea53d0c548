#include "flood_fill.h"

#include <vector>

namespace tarvo {

qsizetype floodFillSurface(QImage& image, QPoint seed, QRgb surface, QRgb fill) {
    if (!image.valid(seed) || surface == fill) {
        return 0;
    }
    if (image.format() != QImage::Format_ARGB32 && image.format() != QImage::Format_RGB32) {
        image.convertTo(QImage::Format_ARGB32);
    }
    if (image.format() == QImage::Format_RGB32) {
        // These pixels always read back opaque; compare and write them so.
        surface |= 0xFF000000u;
        fill |= 0xFF000000u;
        if (surface == fill) {
            return 0;
        }
    }

    const int width = image.width();
    const int height = image.height();
    auto row = [&image](int y) { return reinterpret_cast<QRgb*>(image.scanLine(y)); };
    if (row(seed.y())[seed.x()] != surface) {
        return 0;
    }

    // Scan-line fill: each seed grows into its whole horizontal span, then
    // seeds the spans of matching pixels above and below it. An explicit stack
    // keeps the depth off the call stack however large the area is.
    qsizetype filled = 0;
    std::vector<QPoint> pending{seed};
    while (!pending.empty()) {
        const QPoint p = pending.back();
        pending.pop_back();
        QRgb* line = row(p.y());
        if (line[p.x()] != surface) {
            continue; // already filled through another seed
        }
        int left = p.x();
        while (left > 0 && line[left - 1] == surface) {
            --left;
        }
        int right = p.x();
        while (right + 1 < width && line[right + 1] == surface) {
            ++right;
        }
        for (int x = left; x <= right; ++x) {
            line[x] = fill;
        }
        filled += right - left + 1;

        for (const int y : {p.y() - 1, p.y() + 1}) {
            if (y < 0 || y >= height) {
                continue;
            }
            const QRgb* next = row(y);
            bool inRun = false;
            for (int x = left; x <= right; ++x) {
                const bool match = next[x] == surface;
                if (match && !inRun) {
                    pending.emplace_back(x, y);
                }
                inRun = match;
            }
        }
    }
    return filled;
}

} // namespace tarvo
