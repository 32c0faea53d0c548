#include "image_area.h"

#include <QPaintEvent>
#include <QPainter>

#include <cstdint>
#include <cstring>
#include <vector>

namespace tarvo {

ImageArea::ImageArea(QWidget* parent) : QWidget(parent) {
    // Nothing of its own is filled: where the picture does not reach, or is
    // transparent, the window behind shows.
    setAutoFillBackground(false);
    setAttribute(Qt::WA_NoSystemBackground, false);
}

void ImageArea::setPicture(Picture picture) {
    FPicture = std::move(picture);
    update();
}

void ImageArea::setStretch(bool stretch) {
    if (FStretch != stretch) {
        FStretch = stretch;
        update();
    }
}

void ImageArea::setTransparent(bool transparent) {
    if (FTransparent != transparent) {
        FTransparent = transparent;
        update();
    }
}

std::optional<QRgb> ImageArea::transparentColor() const {
    const QImage& image = FPicture.image;
    if (image.isNull()) {
        return std::nullopt;
    }
    return image.pixel(0, image.height() - 1);
}

void ImageArea::paintEvent(QPaintEvent* event) {
    const QImage& image = FPicture.image;
    if (image.isNull() || width() <= 0 || height() <= 0) {
        return;
    }
    const QRect covered = FStretch ? rect() : image.rect().intersected(rect());
    const std::optional<QRgb> key = FTransparent ? transparentColor() : std::nullopt;

    QPainter painter(this);
    for (const QRect& exposed : event->region()) {
        const QRect part = exposed.intersected(covered);
        if (part.isEmpty()) {
            continue;
        }
        if (!FStretch && !key) {
            painter.drawImage(part.topLeft(), image, part);
            continue;
        }
        QImage piece = FStretch ? sampleStretched(image, size(), part) : image.copy(part);
        if (key) {
            piece = withTransparentColour(piece, *key);
        }
        painter.drawImage(part.topLeft(), piece);
    }
}

namespace {

template <std::size_t Bytes>
void copyColumns(const uchar* from, uchar* to, const std::vector<qsizetype>& columns) {
    for (const qsizetype column : columns) {
        std::memcpy(to, from + column * qsizetype{Bytes}, Bytes);
        to += Bytes;
    }
}

} // namespace

// Qt's own scaled drawImage steps through the source in 16.16 fixed point,
// which drops or repeats pixels once the source is wider than 65,536 columns
// or a pixel is enlarged thousands of times, and the area may be millions of
// pixels wide. So the sampling is done here, in 64-bit integers, for the
// exposed part alone.
QImage sampleStretched(const QImage& source, QSize areaSize, const QRect& part) {
    const std::int64_t areaW = areaSize.width();
    const std::int64_t areaH = areaSize.height();
    const std::int64_t sourceW = source.width();
    const std::int64_t sourceH = source.height();
    if (source.isNull() || part.isEmpty() || areaW <= 0 || areaH <= 0) {
        return {};
    }
    std::vector<qsizetype> columns(static_cast<std::size_t>(part.width()));
    for (std::size_t i = 0; i < columns.size(); ++i) {
        columns[i] =
            static_cast<qsizetype>((part.x() + static_cast<std::int64_t>(i)) * sourceW / areaW);
    }
    const auto sourceRow = [&](int y) {
        return static_cast<int>((part.y() + std::int64_t{y}) * sourceH / areaH);
    };

    if (source.depth() < 8) {
        // Pixels smaller than a byte: one index a byte in the result.
        QImage out(part.size(), QImage::Format_Indexed8);
        out.setColorTable(source.colorTable());
        for (int y = 0; y < out.height(); ++y) {
            const int row = sourceRow(y);
            uchar* to = out.scanLine(y);
            for (const qsizetype column : columns) {
                *to++ = static_cast<uchar>(source.pixelIndex(static_cast<int>(column), row));
            }
        }
        return out;
    }

    QImage out(part.size(), source.format());
    if (source.format() == QImage::Format_Indexed8) {
        out.setColorTable(source.colorTable());
    }
    for (int y = 0; y < out.height(); ++y) {
        const uchar* from = source.constScanLine(sourceRow(y));
        uchar* to = out.scanLine(y);
        switch (source.depth()) {
        case 8:
            copyColumns<1>(from, to, columns);
            break;
        case 16:
            copyColumns<2>(from, to, columns);
            break;
        case 24:
            copyColumns<3>(from, to, columns);
            break;
        case 32:
            copyColumns<4>(from, to, columns);
            break;
        case 64:
            copyColumns<8>(from, to, columns);
            break;
        default: {
            const qsizetype bytes = source.depth() / 8;
            for (const qsizetype column : columns) {
                std::memcpy(to, from + column * bytes, static_cast<std::size_t>(bytes));
                to += bytes;
            }
        }
        }
    }
    return out;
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
