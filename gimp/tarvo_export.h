// Exporting a drawable as a Tarvo RLE file, through the save pipeline every
// writer of the format shares.
#pragma once

#include "file_tarvo.h"

#include <optional>

namespace tarvo::gimp {

// What the export is told beyond the picture.
struct ExportChoice {
    // Interactive: asked in the export dialog; otherwise the procedure's
    // keep-all-colours and optimise-file-size parameters (nullopt: the
    // parameter was not given).
    std::optional<bool> keepAllColours;
    std::optional<bool> optimiseFileSize;
};

// file-tarvo-save.
Reply exportImage(GimpRunMode runMode, gint32 image, gint32 drawable, const char* filename,
                  ExportChoice choice);

} // namespace tarvo::gimp
