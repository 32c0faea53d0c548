// The Qt side of a compressed save: a QImage's rows handed to the save
// pipeline (rle/save/save_pipeline.h) and the file it makes saved by
// saveFileBytes's atomic rules. Every Qt program saves compressed files
// through these: the viewer, tarvo-rle, the Qt image plugin.
#pragma once

#include "atomic_save.h"
#include "picture.h"
#include "save_pipeline.h"

#include <QImage>
#include <QString>

#include <cstdint>
#include <optional>

namespace tarvo {

// The pipeline's source over an image's rows, and the image it points into
// (the image itself, or a converted copy), which must outlive its use. A
// Format_RGB16 image (a decoded compressed picture) gives its colour words;
// an image with an alpha channel, when `withAlpha`, straight RGBA; any
// other its 24 bits (toBgr888). nullopt when the image is null or memory
// for a copy runs out.
struct CompressedSource {
    QImage rows;
    rle::PixelSource source;
};
std::optional<CompressedSource> compressedSource(const QImage& image, bool withAlpha);

// An image's prepared colour words by `options`: a decoded compressed
// picture's words as they are, any other image a band of rows at a time, so
// that no converted copy of the whole picture is made beside its words (a
// file stating 16384 x 16384 pixels costs its decoded picture and its words,
// not a 24-bit copy on top).
rle::Result<rle::PreparedPicture> prepareImage(const QImage& image,
                                               const rle::SaveOptions& options);

// The viewer's "Save As RLE", first step: the picture converted to 24 bits
// in place (it stays so, and looks the same), and its colour words with
// their count, alpha ignored. A null picture gives the format's 0 x 0 file.
rle::Result<rle::PreparedPicture> prepareCompressed(Picture& picture);

// The message of a pipeline failure.
QString saveFailureText(const rle::Failure& failure);

// Encodes a prepared picture by `options` and saves it to `path`.
// `colourCount` receives the palette entries written. An empty optional
// means success, else the message says why.
std::optional<QString> savePrepared(rle::PreparedPicture& picture, const rle::SaveOptions& options,
                                    const QString& path, std::uint32_t* colourCount = nullptr,
                                    SaveSync sync = SaveSync::Always);

// Both steps, every colour kept.
std::optional<QString> saveCompressed(Picture& picture, const QString& path,
                                      std::uint32_t* colourCount = nullptr,
                                      SaveSync sync = SaveSync::Always);

// The file of a pipeline's result saved to `path`.
std::optional<QString> saveCompressedFile(const rle::SavedPicture& saved, const QString& path,
                                          SaveSync sync = SaveSync::Always);

} // namespace tarvo
