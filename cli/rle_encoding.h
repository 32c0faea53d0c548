// Which encoder writes tarvo-rle's Tarvo RLE files, in one place: the Tarvo
// software's own tokens (RleEncoder, the default) or the smallest file of the
// same pixels (SmallestEncoder, --smallest and optimize).
#pragma once

#include "compressed_colours.h"
#include "rle_decoder.h"
#include "rle_encoder.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace tarvo::cli {

enum class RleEncoding { Tarvo, Smallest };

// `words` (width x height, no padding) encoded as `encoding` says.
rle::Result<rle::EncodedImage> encodeWords(const rle::Raster& words, std::uint32_t width,
                                           std::uint32_t height, RleEncoding encoding);

// Encodes `words` and saves them by saveFileBytes's atomic rules: for
// RleEncoding::Tarvo exactly saveCompressedWords. `colourCount` receives the
// palette entries written. An empty optional means success.
std::optional<QString> saveWords(const rle::Raster& words, std::uint32_t width,
                                 std::uint32_t height, const QString& path, RleEncoding encoding,
                                 std::uint32_t* colourCount, SaveSync sync);

} // namespace tarvo::cli
