#include "image_area.h"

#include "raster_image.h"

#include <QPaintEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFocusRect>

#include <algorithm>
#include <array>
#include <cstring>
#include <type_traits>

namespace tarvo {

namespace {

using ColumnRun = PicturePainter::ColumnRun;

// A band of about this many bytes stays in the processor's cache between
// being filled and being copied to the window.
constexpr qsizetype kBandBytes = 256 * 1024;

template <typename T> T load(const uchar* line, qsizetype index) {
    T value;
    std::memcpy(&value, line + index * qsizetype{sizeof(T)}, sizeof(T));
    return value;
}

// A pixel of colour `colour` (its displayColour) as it goes into the
// band: premultiplied when the band has alpha, nothing at all when it is the
// transparent colour, and opaque otherwise.
template <bool Keyed, bool Alpha> QRgb shade(QRgb colour, QRgb key) {
    if (Keyed && colour == key) {
        return 0;
    }
    return Alpha ? qPremultiply(colour) : colour | 0xFF000000u;
}

QRgb shade(QRgb colour, std::optional<QRgb> key, bool alpha) {
    if (key) {
        return alpha ? shade<true, true>(colour, *key) : shade<true, false>(colour, *key);
    }
    return alpha ? shade<false, true>(colour, 0) : shade<false, false>(colour, 0);
}

// Calls `band` with a fetch (line, row, column) -> band pixel that applies
// the key and the band's alpha to `colour`, each choice made once here
// rather than at every pixel.
template <typename Colour, typename Band>
void withShading(std::optional<QRgb> key, bool alpha, Colour colour, Band& band) {
    const QRgb k = key.value_or(0);
    const auto fetch = [&](auto keyed, auto translucent) {
        band([=](const uchar* line, int row, qsizetype column) {
            return shade<decltype(keyed)::value, decltype(translucent)::value>(
                colour(line, row, column), k);
        });
    };
    if (key) {
        alpha ? fetch(std::true_type{}, std::true_type{})
              : fetch(std::true_type{}, std::false_type{});
    } else {
        alpha ? fetch(std::false_type{}, std::true_type{})
              : fetch(std::false_type{}, std::false_type{});
    }
}

// Calls `band` with the fetch for `source`'s format.
template <typename Band>
void withFetch(const QImage& source, std::optional<QRgb> key, bool alpha, Band band) {
    const QImage::Format format = source.format();
    if (format == QImage::Format_Indexed8 || format == QImage::Format_Mono ||
        format == QImage::Format_MonoLSB) {
        // Indices past the colour table read as 0, as QImage::pixel has it.
        std::array<QRgb, 256> table{};
        const QList<QRgb> colours = source.colorTable();
        for (std::size_t i = 0; i < table.size(); ++i) {
            const qsizetype at = static_cast<qsizetype>(i);
            table[i] = shade(at < colours.size() ? colours[at] : 0, key, alpha);
        }
        if (format == QImage::Format_Indexed8) {
            band([table](const uchar* line, int, qsizetype column) { return table[line[column]]; });
        } else if (format == QImage::Format_Mono) {
            band([table](const uchar* line, int, qsizetype column) {
                return table[(line[column >> 3] >> (7 - (column & 7))) & 1];
            });
        } else {
            band([table](const uchar* line, int, qsizetype column) {
                return table[(line[column >> 3] >> (column & 7)) & 1];
            });
        }
        return;
    }
    switch (format) {
    case QImage::Format_RGB16:
        withShading(
            key, alpha,
            [](const uchar* line, int, qsizetype column) {
                return displayRgb(load<std::uint16_t>(line, column));
            },
            band);
        return;
    case QImage::Format_RGB32:
        withShading(
            key, alpha,
            [](const uchar* line, int, qsizetype column) {
                return load<QRgb>(line, column) | 0xFF000000u;
            },
            band);
        return;
    case QImage::Format_ARGB32:
        withShading(
            key, alpha,
            [](const uchar* line, int, qsizetype column) { return load<QRgb>(line, column); },
            band);
        return;
    case QImage::Format_ARGB32_Premultiplied:
        // Stored premultiplied, and QImage::pixel gives it as stored.
        if (key) {
            band([k = *key](const uchar* line, int, qsizetype column) {
                const QRgb pixel = load<QRgb>(line, column);
                return pixel == k ? QRgb{0} : pixel;
            });
        } else {
            band([](const uchar* line, int, qsizetype column) { return load<QRgb>(line, column); });
        }
        return;
    case QImage::Format_RGB888:
        withShading(
            key, alpha,
            [](const uchar* line, int, qsizetype column) {
                const uchar* p = line + column * 3;
                return qRgb(p[0], p[1], p[2]);
            },
            band);
        return;
    case QImage::Format_BGR888:
        withShading(
            key, alpha,
            [](const uchar* line, int, qsizetype column) {
                const uchar* p = line + column * 3;
                return qRgb(p[2], p[1], p[0]);
            },
            band);
        return;
    default:
        withShading(
            key, alpha,
            [&source](const uchar*, int row, qsizetype column) {
                return source.pixel(static_cast<int>(column), row);
            },
            band);
    }
}

// What a band is filled from: the source, the area's rows, the part's
// columns (each area column its own source column when `sameColumns`).
struct Sampling {
    const QImage& source;
    std::int64_t sourceHeight;
    std::int64_t areaHeight;
    QRect part;
    bool sameColumns;
    const std::vector<ColumnRun>& columns;
};

// Fills `count` band rows, from the part's row `top`. Area rows that show
// the same source row as the one above are copied from it.
template <typename Fetch>
void fillBand(const Sampling& s, int top, int count, uchar* band, qsizetype stride, Fetch fetch) {
    const qsizetype width = s.part.width();
    const qsizetype first = s.part.x();
    int previous = -1;
    for (int i = 0; i < count; ++i) {
        uchar* line = band + i * stride;
        const int row =
            static_cast<int>((s.part.y() + std::int64_t{top} + i) * s.sourceHeight / s.areaHeight);
        if (row == previous) {
            std::memcpy(line, line - stride, static_cast<std::size_t>(width) * sizeof(QRgb));
            continue;
        }
        previous = row;
        const uchar* from = s.source.constScanLine(row);
        auto* to = reinterpret_cast<QRgb*>(line);
        if (s.sameColumns) {
            for (qsizetype x = 0; x < width; ++x) {
                to[x] = fetch(from, row, first + x);
            }
        } else {
            for (const ColumnRun& run : s.columns) {
                to = std::fill_n(to, run.count, fetch(from, row, run.column));
            }
        }
    }
}

} // namespace

QRgb displayColour(const QImage& image, QPoint at) {
    if (image.format() == QImage::Format_RGB16) {
        return displayRgb(load<std::uint16_t>(image.constScanLine(at.y()), at.x()));
    }
    return image.pixel(at);
}

void PicturePainter::sampleColumns(std::int64_t sourceWidth, std::int64_t areaWidth,
                                   const QRect& part) {
    if (sourceWidth == FColumnsSource && areaWidth == FColumnsArea && part.left() == FColumnsLeft &&
        part.right() == FColumnsRight) {
        return;
    }
    FColumns.clear();
    for (std::int64_t x = part.left(); x <= part.right(); ++x) {
        const auto column = static_cast<qsizetype>(x * sourceWidth / areaWidth);
        if (!FColumns.empty() && FColumns.back().column == column) {
            ++FColumns.back().count;
        } else {
            FColumns.push_back({column, 1});
        }
    }
    FColumnsSource = sourceWidth;
    FColumnsArea = areaWidth;
    FColumnsLeft = part.left();
    FColumnsRight = part.right();
}

void PicturePainter::draw(QPainter& painter, const QImage& source, QSize areaSize,
                          const QRect& part, std::optional<QRgb> key) {
    const std::int64_t areaW = areaSize.width();
    const std::int64_t areaH = areaSize.height();
    if (source.isNull() || part.isEmpty() || areaW <= 0 || areaH <= 0) {
        return;
    }
    const std::int64_t sourceW = source.width();
    const std::int64_t sourceH = source.height();
    // Unstretched and with nothing left undrawn, Qt converts while it
    // copies, in one pass; but not a 5-6-5 picture, which Qt would expand
    // by its own rule.
    if (areaW == sourceW && areaH == sourceH && !key && source.format() != QImage::Format_RGB16) {
        painter.drawImage(part.topLeft(), source, part);
        return;
    }

    const bool sameColumns = areaW == sourceW;
    if (!sameColumns) {
        sampleColumns(sourceW, areaW, part);
    }
    const bool alpha = key.has_value() || source.hasAlphaChannel();
    const QImage::Format bandFormat =
        alpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
    if (FBand.isNull() || FBand.format() != bandFormat || FBand.width() < part.width()) {
        const int width = std::max(part.width(), FBand.isNull() ? 0 : FBand.width());
        const auto rows = std::max<qsizetype>(1, kBandBytes / (qsizetype{width} * 4));
        FBand = QImage(width, static_cast<int>(std::min<qsizetype>(rows, 1 << 16)), bandFormat);
        if (FBand.isNull()) {
            return; // out of memory: this part stays undrawn
        }
    }
    const int rows = std::min(FBand.height(), part.height());
    uchar* band = FBand.bits();
    const qsizetype stride = FBand.bytesPerLine();
    const Sampling sampling{source, sourceH, areaH, part, sameColumns, FColumns};
    withFetch(source, key, alpha, [&](auto fetch) {
        for (int top = 0; top < part.height(); top += rows) {
            const int count = std::min(rows, part.height() - top);
            fillBand(sampling, top, count, band, stride, fetch);
            painter.drawImage(QPoint(part.x(), part.y() + top), FBand,
                              QRect(0, 0, part.width(), count));
        }
    });
}

ImageArea::ImageArea(QWidget* parent) : QWidget(parent) {
    // Nothing of its own is filled: where the picture does not reach, or is
    // transparent, the window behind shows.
    setAutoFillBackground(false);
    setAttribute(Qt::WA_NoSystemBackground, false);
}

void ImageArea::setPicture(Picture picture) {
    FPicture = std::move(picture);
    updateOpaque();
    update();
}

void ImageArea::setStretch(bool stretch) {
    if (FStretch != stretch) {
        FStretch = stretch;
        updateOpaque();
        update();
    }
}

void ImageArea::setTransparent(bool transparent) {
    if (FTransparent != transparent) {
        FTransparent = transparent;
        updateOpaque();
        update();
    }
}

std::optional<QRgb> ImageArea::transparentColor() const {
    const QImage& image = FPicture.image;
    if (image.isNull()) {
        return std::nullopt;
    }
    return displayColour(image, QPoint(0, image.height() - 1));
}

void ImageArea::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    updateOpaque();
}

void ImageArea::updateOpaque() {
    const QImage& image = FPicture.image;
    const bool covers = FStretch || (image.width() >= width() && image.height() >= height());
    setAttribute(Qt::WA_OpaquePaintEvent,
                 !image.isNull() && !FTransparent && !image.hasAlphaChannel() && covers);
}

void ImageArea::paintEvent(QPaintEvent* event) {
    const QImage& image = FPicture.image;
    if (width() <= 0 || height() <= 0) {
        return;
    }
    QPainter painter(this);
    if (!image.isNull()) {
        const QRect covered = FStretch ? rect() : image.rect().intersected(rect());
        const QSize shown = FStretch ? size() : image.size();
        const std::optional<QRgb> key = FTransparent ? transparentColor() : std::nullopt;
        for (const QRect& exposed : event->region()) {
            const QRect part = exposed.intersected(covered);
            if (!part.isEmpty()) {
                FPainter.draw(painter, image, shown, part, key);
            }
        }
    }
    if (hasFocus()) {
        // Around the part in sight, which is all a keyboard user can tell
        // of an area larger than the window.
        QStyleOptionFocusRect frame;
        frame.initFrom(this);
        frame.rect = focusFrame();
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &frame, &painter, this);
    }
}

QRect ImageArea::focusFrame() const {
    return visibleRegion().boundingRect();
}

void ImageArea::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    update(focusFrame());
}

void ImageArea::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    update(focusFrame());
}

void ImageArea::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    // Scrolling moves the area and copies what was drawn, the frame with it:
    // it is drawn again round the part now in sight.
    if (hasFocus()) {
        update();
    }
}

QImage withTransparentColour(const QImage& image, QRgb key) {
    QImage out = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < out.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x) {
            if (line[x] == key) {
                line[x] = 0;
            }
        }
    }
    return out;
}

} // namespace tarvo
