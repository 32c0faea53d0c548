// Large pictures on the codec's large-block memory.
#pragma once

#include <QImage>
#include <QSize>

namespace tarvo {

// A picture of `size` and `format` whose pixels are uninitialised; null when
// Qt's allocation limit or memory refuses it. A large one lies on huge pages
// (rle::allocateBytes), which the image frees when its last copy goes.
QImage allocateLargeImage(QSize size, QImage::Format format);

} // namespace tarvo
