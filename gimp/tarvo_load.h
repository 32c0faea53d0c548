// Opening a Tarvo RLE file in GIMP, and the open dialog's preview of one.
#pragma once

#include "file_tarvo.h"

namespace tarvo::gimp {

// file-tarvo-load: the picture as a new image.
Reply load(const char* filename);

// file-tarvo-load-thumb: the picture scaled to fit `size`, with the
// transparency the opened image has.
Reply loadThumbnail(const char* filename, gint32 size);

} // namespace tarvo::gimp
