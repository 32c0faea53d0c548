// The windows' font: "MS Sans Serif", 8 points. Where that font is missing,
// Qt substitutes one; the narrow ones of similar metrics come first, so that
// captions fit the controls' fixed sizes.
#pragma once

#include <QFont>

namespace tarvo {

QFont windowFont();

} // namespace tarvo
