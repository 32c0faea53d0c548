// Flood fill by surface colour: repaint the 4-connected area of one colour that
// contains a seed point, as a paint program's bucket does. Qt's painter has no
// such operation, so it is written here, once, for the lamp control.
#pragma once

#include <QImage>
#include <QPoint>
#include <QRgb>

namespace tarvo {

// Replaces with `fill` every pixel of colour `surface` that is 4-connected to
// `seed` through pixels of that colour, and returns how many pixels changed.
// Nothing changes when the seed lies outside the image, when the seed pixel is
// not `surface`, or when `fill` equals `surface`. Colours are compared as whole
// ARGB values; an image that is not 32 bits per pixel (or is premultiplied) is
// first converted to QImage::Format_ARGB32 so that both colours mean what they
// say.
qsizetype floodFillSurface(QImage& image, QPoint seed, QRgb surface, QRgb fill);

} // namespace tarvo
