// Thumbnails as PNG files, written with libpng: shared by tarvo-rle's
// thumbnail command and tarvo-rle-thumbnailer, so that the two write the
// same bytes for the same picture.
#pragma once

#include "area_scaler.h"

#include <optional>
#include <string>

namespace tarvo::thumbnail {

// True when both names reach one file, by its device and inode: through
// symbolic links, and hard links of other names too.
bool isSameFile(const char* a, const char* b);

// The words both thumbnail programs refuse an output with when it is their
// input, by any name.
inline constexpr const char* kWouldReplaceItsPicture = "the thumbnail would replace its picture";

// Writes `picture` (3 or 4 channels) as a PNG into the file at `path` in
// place: an existing file is truncated and written through, not replaced, so
// that a caller holding it open (tumbler does) reads the thumbnail back
// through its own handle. A link to an existing file is written through, as
// cp does; a dangling link is refused (it could name a file anywhere), and so
// is the file `source` (the picture), whatever name reaches it. There is no
// disk flush: a thumbnail is a cache. On failure the file is left empty, or
// removed when this call created it, and the reason is returned.
std::optional<std::string> writePngInPlace(const char* path, const rle::Thumbnail& picture,
                                           const char* source);

} // namespace tarvo::thumbnail
