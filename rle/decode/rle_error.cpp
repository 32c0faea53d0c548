/*
 * Maps each Error to a fixed English sentence and joins it with a failure's optional detail into
 * one message.
 */
#include "rle_error.h"

namespace tarvo::rle {

const char* errorMessage(Error e) {
    switch (e) {
    case Error::NotCompressed:
        return "not a Tarvo RLE file";
    case Error::TooLarge:
        return "picture too large";
    case Error::SideTooLarge:
        return "picture wider or taller than 65535 pixels, which the format cannot store";
    case Error::TooManyColours:
        return "picture has more distinct colours than the format can store";
    case Error::BadPicture:
        return "picture buffer smaller than its size";
    case Error::ReadFailed:
        return "cannot read the file";
    case Error::OutOfMemory:
        return "not enough memory to convert the picture";
    }
    // Reached only for a value outside the named enumerators, since every case above returns.
    return "unknown error";
}

std::string Failure::message() const {
    std::string m = errorMessage(error);
    // ReadFailed with detail "is a folder" gives "cannot read the file: is a folder"; an empty
    // detail leaves the sentence alone.
    if (!detail.empty())
        m += ": " + detail;
    return m;
}

} // namespace tarvo::rle
