// The words every writer of Tarvo RLE files says about colours, kept here
// once so that the viewer, tarvo-rle, the GIMP plug-in, the Qt plugin and
// the web page (through its module) say the same: the warning after a file
// of more palette entries than the Tarvo software's table holds, and the
// question asked before such a file is written, with its three answers.
#pragma once

#include "save_pipeline.h"

#include <cstdint>
#include <string>

namespace tarvo::rle {

// "<n> palette entries, more than readers with a 3000-entry table can show",
// for a file of `entries` palette entries (entry 0 included); callers put
// the file's name and "warning: " in front as their output has it.
std::string paletteWarning(std::uint32_t entries);

// The question before writing a picture whose file would hold more palette
// entries than the Tarvo software shows: its colours, black named only when
// the picture has black (the file holds black as entry 0 either way).
std::string colourQuestion(const ColourCount& colours);
// The line under the question.
const char* colourQuestionDetail();

// The three answers, in the order they are offered.
const char* reduceAnswer(); // the default
const char* keepAllAnswer();
const char* cancelAnswer();

} // namespace tarvo::rle
