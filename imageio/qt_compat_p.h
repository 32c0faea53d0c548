// The few Qt 6 calls this library makes that Qt 5 lacks, so that the same
// sources also build against Qt 5 (for the Qt 5 image plugin).
//
// Qt 5 has no image allocation limit. There allocateImage refuses empty sizes
// and pictures over the load path's pixel limit, and the limit Qt would apply
// to other readers reads as none: the Qt 5 build serves the image plugin
// alone, which checks the pixel limit before it decodes anything.
#pragma once

#include "rle_decoder.h"

#include <QImage>
#include <QImageIOHandler>
#include <QImageReader>
#include <QSize>
#include <QtGlobal>

#include <cstdint>

namespace tarvo::compat {

inline bool allocateImage(QSize size, QImage::Format format, QImage* image) {
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    return QImageIOHandler::allocateImage(size, format, image);
#else
    if (size.isEmpty() ||
        std::uint64_t(size.width()) * std::uint64_t(size.height()) > rle::DecodeLimits{}.maxPixels)
        return false;
    *image = QImage(size, format);
    return !image->isNull();
#endif
}

// Megabytes; 0 means no limit.
inline int allocationLimit() {
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    return QImageReader::allocationLimit();
#else
    return 0;
#endif
}

inline void setAllocationLimit(int mib) {
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    QImageReader::setAllocationLimit(mib);
#else
    Q_UNUSED(mib);
#endif
}

} // namespace tarvo::compat
