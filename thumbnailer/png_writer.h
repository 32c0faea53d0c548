// Thumbnails as PNG files, written with libpng: shared by tarvo-rle's
// thumbnail command and tarvo-rle-thumbnailer, so that the two write the
// same bytes for the same picture.
#pragma once

#include "area_scaler.h"

#include <optional>
#include <string>

namespace tarvo::thumbnail {

// Writes `picture` (3 or 4 channels) as a PNG into the file at `path` in
// place: an existing file is truncated and written through, not replaced, so
// that a caller holding it open (tumbler does) reads the thumbnail back
// through its own handle. There is no disk flush: a thumbnail is a cache. On
// failure the file is left empty, or removed when this call created it, and
// the reason is returned.
std::optional<std::string> writePngInPlace(const char* path, const rle::Thumbnail& picture);

} // namespace tarvo::thumbnail
