// The icons of the command strip's speed buttons and of the menu: glyphs
// drawn pixel for pixel at any size.
#pragma once

#include <QIcon>
#include <QIconEngine>
#include <QImage>

namespace tarvo {

// Draws a glyph's frames at any size by nearest-neighbour scaling: on a
// screen of two device pixels to the point, a 16 x 16 glyph becomes 32 x 32
// with each pixel a 2 x 2 block, where Qt's own icon engine would smooth it
// into a blur.
class NearestIconEngine final : public QIconEngine {
public:
    NearestIconEngine(QImage normal, QImage disabled)
        : normal_(std::move(normal)), disabled_(std::move(disabled)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override;
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State) override;
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override;
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state,
                         qreal scale) override;
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State) override;
    QIconEngine* clone() const override { return new NearestIconEngine(*this); }

private:
    const QImage& frame(QIcon::Mode mode) const {
        return mode == QIcon::Disabled && !disabled_.isNull() ? disabled_ : normal_;
    }

    QImage normal_;
    QImage disabled_;
};

// A button glyph or menu image: a strip of equal square frames (normal, then
// disabled), each drawn with its bottom-left pixel's colour transparent.
QIcon glyphIcon(const QString& resource);

} // namespace tarvo
