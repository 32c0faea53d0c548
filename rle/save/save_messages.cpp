/*
 * Builds the words shown about a file's palette: a warning from an entry count, and a question
 * from a ColourCount that names black only when the picture has it. The three answers are fixed
 * strings.
 */
#include "save_messages.h"

namespace tarvo::rle {

std::string paletteWarning(std::uint32_t entries) {
    return std::to_string(entries) + " palette entries, more than readers with a " +
           std::to_string(kLegacyPaletteLimit) + "-entry table can show";
}

std::string colourQuestion(const ColourCount& colours) {
    const std::string limit = std::to_string(kLegacyPaletteLimit);
    const std::string rest = " Programs of the Tarvo software show at most " + limit +
                             ": in a file of more, some pixels show wrong colours there.";
    // With 2500 colours besides black and black present, shown() is 2501; without black, shown()
    // is 2500 and paletteEntries() is 2501, so the second form gives both counts.
    if (colours.hasBlack)
        return "This picture has " + std::to_string(colours.shown()) + " colours, black included." +
               rest;
    // Without black the file still holds it, as entry 0: the count that
    // passes the limit is the file's.
    return "This picture has " + std::to_string(colours.shown()) +
           " colours; its file holds black too, as entry 0, " +
           std::to_string(colours.paletteEntries()) + " in all." + rest;
}

const char* colourQuestionDetail() {
    return "Reducing changes the saved file only, not the picture on screen.";
}

const char* reduceAnswer() {
    return "Reduce to 3000 colours";
}

const char* keepAllAnswer() {
    return "Save all colours";
}

const char* cancelAnswer() {
    return "Cancel";
}

} // namespace tarvo::rle
