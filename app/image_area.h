// ImageArea: the main window's image area (Image1). It holds the displayed
// picture and draws it either unstretched, at its own size from the top-left
// corner and clipped to the area, or stretched to the area on each axis with
// nearest-neighbour sampling, so enlarged pixels stay crisp. Only the exposed
// part is drawn, which keeps a paint's cost the same at any zoom.
//
// With transparency on, pixels of the bottom-left pixel's colour are left
// undrawn and whatever lies behind the area (the window's background) shows.
// Parts of the area that the picture does not cover are never drawn either.
#pragma once

#include "picture_io.h"

#include <QImage>
#include <QRgb>
#include <QWidget>

#include <cstdint>
#include <optional>
#include <vector>

class QPainter;

namespace tarvo {

// The colour a picture's pixel is shown in. A 5-6-5 picture (a compressed
// file's) is shown in the compressed format's display colours, each channel
// shifted up with its low bits zero, as toTrueColour expands it: 0xF800 is
// (248, 0, 0), 0xFFFF is (248, 252, 248). Every other picture as
// QImage::pixel reads it.
QRgb displayColour(const QImage& image, QPoint at);

// Draws exposed parts of a picture shown in an area of a given size, nearest
// neighbour: area pixel x shows source column x * sourceWidth / areaWidth
// (truncated, in 64-bit integers), and likewise for rows. An area of the
// picture's own size shows it unstretched. Pixels are drawn in their
// displayColour.
//
// Unstretched and without a transparent colour, the part is left to Qt's
// drawImage, which converts while it copies, except a 5-6-5 picture: Qt
// expands 5-6-5 by repeating each channel's top bits in its low bits, not by
// the compressed format's rule. Otherwise Qt's scaled drawImage
// will not do: it steps through the source in 16.16 fixed point, which drops
// or repeats pixels once the source is wider than 65,536 columns or a pixel
// is enlarged thousands of times, and the area may be millions of pixels
// wide. So the pixels are sampled here, each source pixel converted once per
// row and spread over its run of columns, a band of rows at a time, into a
// buffer in the format the window's backing store copies without
// conversion; each band is then drawn with a plain copy. The buffer and the
// column sampling are kept between paints: a paint allocates nothing unless
// the exposed part grows.
class PicturePainter {
public:
    // Draws `part` (area coordinates, inside the area) of `source` at its
    // place with `painter`. With `key`, pixels of that displayColour are
    // left undrawn.
    void draw(QPainter& painter, const QImage& source, QSize areaSize, const QRect& part,
              std::optional<QRgb> key);

    // One run of area columns that show the same source column.
    struct ColumnRun {
        qsizetype column = 0;
        qsizetype count = 0;
    };

private:
    void sampleColumns(std::int64_t sourceWidth, std::int64_t areaWidth, const QRect& part);

    QImage FBand;
    std::vector<ColumnRun> FColumns;
    // What FColumns was sampled for: source width, area width, first and
    // last area column.
    std::int64_t FColumnsSource = -1;
    std::int64_t FColumnsArea = -1;
    qsizetype FColumnsLeft = 0;
    qsizetype FColumnsRight = -1;
};

class ImageArea : public QWidget {
    Q_OBJECT

public:
    explicit ImageArea(QWidget* parent = nullptr);

    // Replaces the displayed picture. The area keeps its size and its
    // stretch setting: the owner sizes the area.
    void setPicture(Picture picture);
    const Picture& picture() const { return FPicture; }

    bool stretch() const { return FStretch; }
    void setStretch(bool stretch);

    bool transparent() const { return FTransparent; }
    void setTransparent(bool transparent);

    // The colour left undrawn while transparent: the bottom-left pixel's
    // displayColour. Empty without a picture.
    std::optional<QRgb> transparentColor() const;

    // The area's own size: a scroll area around it shows it at that size.
    QSize sizeHint() const override { return size(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    // With the focus, a focus frame runs round the part of the area in sight.
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    QRect focusFrame() const;
    // Tells Qt whether a paint covers the whole area with opaque pixels, so
    // that nothing behind it is drawn first only to be painted over.
    void updateOpaque();

    Picture FPicture;
    bool FStretch = false;
    bool FTransparent = false;
    PicturePainter FPainter;
};

// `image` as ARGB32 with every pixel of colour `key` made fully transparent.
QImage withTransparentColour(const QImage& image, QRgb key);

} // namespace tarvo
