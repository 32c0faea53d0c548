// The export dialog: "Reduce to 3000 colours", on when the picture has more
// colours than the Tarvo software's table shows, with the question every
// writer of the format asks about them; and "Optimise file size", the
// smallest file of the same pixels instead of the Tarvo software's own
// bytes.
#pragma once

#include "save_pipeline.h"

namespace tarvo::gimp {

struct DialogAnswer {
    bool exported = false; // false: the user cancelled
    bool reduce = false;
    bool optimise = false;
};

// Shows the dialog for a picture of `colours`; `reduce` and `optimise` are
// the boxes' first states.
DialogAnswer askExport(const rle::ColourCount& colours, bool reduce, bool optimise);

} // namespace tarvo::gimp
