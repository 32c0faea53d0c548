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

#include <optional>

namespace tarvo {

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

    // The colour left undrawn while transparent: the bottom-left pixel's.
    // Empty without a picture.
    std::optional<QRgb> transparentColor() const;

    // The area's own size: a scroll area around it shows it at that size.
    QSize sizeHint() const override { return size(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Picture FPicture;
    bool FStretch = false;
    bool FTransparent = false;
};

// The pixels of `part` (in area coordinates) of `source` stretched to an area
// of `areaSize`, nearest neighbour: area pixel x shows source column
// x * sourceWidth / areaWidth (truncated), and likewise for rows. The result
// keeps the source's format, except that 1- and 4-bit pictures come back as
// 8-bit indexed ones with the same colours.
QImage sampleStretched(const QImage& source, QSize areaSize, const QRect& part);

// `image` as ARGB32 with every pixel of colour `key` made fully transparent.
QImage withTransparentColour(const QImage& image, QRgb key);

} // namespace tarvo
