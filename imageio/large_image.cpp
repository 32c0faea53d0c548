// Pictures on the codec's large-block memory.
#include "large_image.h"

#include "qt_compat_p.h"
#include "rle_memory.h"

#include <climits>
#include <limits>
#include <memory>
#include <new>

namespace tarvo {

QImage allocateLargeImage(QSize size, QImage::Format format) {
    QImage image;
    if (size.isEmpty() || format == QImage::Format_Invalid)
        return image;
    const auto depth = static_cast<std::uint64_t>(QImage::toPixelFormat(format).bitsPerPixel());
    // QImage's own row length: whole 32-bit words.
    const std::uint64_t rowBytes = (static_cast<std::uint64_t>(size.width()) * depth + 31) / 32 * 4;
    const std::uint64_t bytes = rowBytes * static_cast<std::uint64_t>(size.height());
    if (bytes < rle::kLargeBlock || rowBytes > static_cast<std::uint64_t>(INT_MAX) ||
        bytes > std::numeric_limits<std::size_t>::max()) {
        if (!compat::allocateImage(size, format, &image))
            return {};
        return image;
    }
    // The allocation limit Qt's readers apply to their pictures.
    const int limitMiB = compat::allocationLimit();
    if (limitMiB > 0 && bytes > static_cast<std::uint64_t>(limitMiB) * 1024 * 1024)
        return image;
    std::unique_ptr<rle::ByteBuffer> buffer;
    try {
        buffer = std::make_unique<rle::ByteBuffer>();
        buffer->resizeForOverwrite(static_cast<std::size_t>(bytes));
    } catch (const std::bad_alloc&) {
        return image;
    }
    image = QImage(
        buffer->data(), size.width(), size.height(), static_cast<int>(rowBytes), format,
        [](void* info) { delete static_cast<rle::ByteBuffer*>(info); }, buffer.get());
    if (image.isNull())
        return image;
    buffer.release(); // freed by the image's cleanup from here on
    return image;
}

} // namespace tarvo
