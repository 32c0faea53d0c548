// The export dialog: "Reduce to 3000 colours", on when the picture has more
// colours than the Tarvo software's table shows, with the question every
// writer of the format asks about them.
#pragma once

#include "save_pipeline.h"

namespace tarvo::gimp {

struct DialogAnswer {
    bool exported = false; // false: the user cancelled
    bool reduce = false;
};

// Shows the dialog for a picture of `colours`; `reduce` is the box's first
// state.
DialogAnswer askExport(const rle::ColourCount& colours, bool reduce);

} // namespace tarvo::gimp
