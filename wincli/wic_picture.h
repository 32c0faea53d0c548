// Pictures for tarvo-rle.exe, read without Qt: a Tarvo RLE file through the
// codec, anything else (Windows bitmaps, PNG, JPEG, GIF, TIFF...) through
// the Windows Imaging Component, the system's own decoders.
#pragma once

#include "rle_decoder.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tarvo::wincli {

inline constexpr std::int32_t kDefaultDotsPerMeter = 3937;

enum class Kind { Compressed, WindowsBitmap, OtherPicture, Unreadable, TooLarge };

struct LoadedPicture {
    Kind kind = Kind::Unreadable;
    std::string error; // for Unreadable and TooLarge, as the Linux tool words it
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // Compressed: the decoded words and what info reports.
    rle::DecodedImage decoded;
    // Other pictures: 32-bit blue, green, red, alpha rows, no padding, and
    // whether the source format has alpha at all.
    std::vector<std::uint8_t> bgra;
    bool hasAlpha = false;
    int bitDepth = 0; // a Windows bitmap's bits per pixel
    // The resolution a Windows bitmap written of it states: the file's own
    // where it gives one, else 3937 (100 dots an inch), what the Linux tool
    // writes for a picture without one.
    std::int32_t dotsPerMeterX = kDefaultDotsPerMeter;
    std::int32_t dotsPerMeterY = kDefaultDotsPerMeter;
};

struct LoadOptions {
    std::uint64_t maxPixels = rle::DecodeLimits{}.maxPixels;
    // info: the size and depth only, no pixels.
    bool headerOnly = false;
};

// COM must be initialised on the calling thread.
LoadedPicture loadPicture(const std::filesystem::path& path, const LoadOptions& options);

} // namespace tarvo::wincli
