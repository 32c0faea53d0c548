// The folder keys' walk: from the shown file to the next or previous picture
// file of its folder, in the order a file manager lists them. No window is
// involved, so the walk can be driven on its own.
#pragma once

#include <QString>

#include <functional>

namespace tarvo {

// Reads `place`'s folder afresh and offers `open`, in order, each file
// after (direction > 0) or before (direction < 0) `place` whose first two
// bytes are "BM" or "RL", until `open` answers true. `place` itself may be
// gone: its name still tells where it stood. Other files, folders and files
// that vanish before they are read are passed over. Answers whether `open`
// took one; false when none is left (the last or first picture).
//
// The order is a file manager's: case aside, and numbers by their value, so
// 2.bmp comes before 10.bmp. Names equal to the collator are told apart by
// their code points, so the order is total.
bool stepThroughFolder(const QString& place, int direction,
                       const std::function<bool(const QString& path)>& open);

} // namespace tarvo
