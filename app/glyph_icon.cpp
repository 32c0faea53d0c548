/*
 * Cuts a resource strip into a normal and a disabled frame, makes each frame's bottom-left colour
 * transparent, and, when the strip has only one frame, has the style grey a disabled frame from
 * the normal one. Both frames go to NearestIconEngine, which hands out the disabled frame for
 * disabled mode when it has one and the normal frame otherwise, always scaled without smoothing.
 */
#include "glyph_icon.h"

#include "image_area.h"

#include <QApplication>
#include <QPainter>
#include <QPixmap>
#include <QStyle>
#include <QStyleOption>

namespace tarvo {

void NearestIconEngine::paint(QPainter* painter, const QRect& rect, QIcon::Mode mode,
                              QIcon::State) {
    painter->save();
    // Smoothing off keeps each glyph pixel a solid block when painted larger.
    painter->setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter->drawImage(rect, frame(mode));
    painter->restore();
}

QSize NearestIconEngine::actualSize(const QSize& size, QIcon::Mode mode, QIcon::State) {
    // Keeps the frame's shape: a 16 x 16 frame asked for 32 x 24 answers 24 x 24.
    return frame(mode).size().scaled(size, Qt::KeepAspectRatio);
}

QPixmap NearestIconEngine::pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) {
    return scaledPixmap(size, mode, state, 1.0);
}

QPixmap NearestIconEngine::scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state,
                                        qreal scale) {
    const QImage& image = frame(mode);
    // `size` is in device pixels already: `scale` only labels the result.
    const QSize device = actualSize(size, mode, state);
    if (image.isNull() || device.isEmpty()) {
        return {};
    }
    QPixmap pixmap =
        QPixmap::fromImage(image.scaled(device, Qt::IgnoreAspectRatio, Qt::FastTransformation));
    pixmap.setDevicePixelRatio(scale);
    return pixmap;
}

QList<QSize> NearestIconEngine::availableSizes(QIcon::Mode mode, QIcon::State) {
    return {frame(mode).size()};
}

QIcon glyphIcon(const QString& resource) {
    const QImage strip(resource);
    if (strip.isNull() || strip.height() == 0) {
        return {};
    }
    // Frames are square, so a 32 x 16 strip gives 2 frames of side 16; a strip narrower than it is
    // tall still counts as one frame.
    const int frames = qMax(1, strip.width() / strip.height());
    const int side = strip.width() / frames;
    QImage keyed[2];
    // Frames past the second are ignored.
    for (int i = 0; i < frames && i < 2; ++i) {
        const QImage frame = strip.copy(i * side, 0, side, strip.height());
        keyed[i] = withTransparentColour(frame, frame.pixel(0, frame.height() - 1));
    }
    if (keyed[1].isNull()) {
        // A menu image has no disabled frame: the style greys the normal one,
        // as it would for any icon.
        const QStyleOption option;
        keyed[1] = QApplication::style()
                       ->generatedIconPixmap(QIcon::Disabled, QPixmap::fromImage(keyed[0]), &option)
                       .toImage();
    }
    return QIcon(new NearestIconEngine(keyed[0], keyed[1]));
}

} // namespace tarvo
