// Opening a Tarvo RLE file as a GIMP image, and the open dialog's preview.
// The picture rules (colour map, transparency) are gimp_picture's; this file
// moves the pixels into GIMP.
#include "tarvo_load.h"

#include "gimp_picture.h"
#include "rle_decoder.h"
#include "rle_file.h"
#include "rle_format.h"

#include <gegl.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace tarvo::gimp {

namespace {

namespace rle = tarvo::rle;

// Takes 64-bit sides so the over-limit message shows the header's numbers as they are.
std::string sizeText(std::uint64_t width, std::uint64_t height) {
    return std::to_string(width) + " × " + std::to_string(height) + " pixels";
}

// Zero-initialised first, so the union's other bytes are set and only the 32-bit integer carries a
// value.
GimpParam intValue(GimpPDBArgType type, gint32 v) {
    GimpParam p{};
    p.type = type;
    p.data.d_int32 = v;
    return p;
}

// The whole file, or GIMP's message for a file that cannot be read.
std::optional<rle::ByteBuffer> readFile(const char* filename, std::string& error) {
    auto bytes = rle::readWholeFile(filename);
    if (!bytes) {
        // An empty failure detail still gives the user a reason: "cannot read the file".
        const std::string& why = bytes.failure().detail;
        error = "Could not open '" + shown(filename) +
                "' for reading: " + (why.empty() ? "cannot read the file" : why);
        return std::nullopt;
    }
    return std::move(bytes).value();
}

// The header of a file GIMP can open, or the message that says why not: not
// compressed, no pixels, or over the pixel limit the viewer keeps.
std::optional<rle::RleHeader> checkHeader(const char* filename, const rle::ByteBuffer& bytes,
                                          std::string& error) {
    // Only the header is read here, so the size checks below run before openFile decodes anything.
    const auto header = rle::RleDecoder::readHeader({bytes.data(), bytes.size()});
    if (!header) {
        error = "'" + shown(filename) + "' is not a Tarvo RLE image";
        return std::nullopt;
    }
    // Widened so the product below is taken in 64 bits: 70000 × 70000 = 4900000000 stays exact
    // instead of wrapping as it would in 32 bits.
    const std::uint64_t width = header->width;
    const std::uint64_t height = header->height;
    // The header reader accepts a 0 × 0 picture, but it cannot become a GIMP image, so it is
    // refused with its stated size.
    if (width == 0 || height == 0) {
        error = "Could not open '" + shown(filename) + "': the picture is " +
                sizeText(width, height) + ", and an image needs at least one";
        return std::nullopt;
    }
    // The default decode limits' pixel count; a picture exactly at the limit still opens.
    const std::uint64_t limit = rle::DecodeLimits{}.maxPixels;
    if (width * height > limit) {
        error = "Could not open '" + shown(filename) + "': the picture is " +
                sizeText(width, height) + ", more than the limit of " + std::to_string(limit) +
                " pixels";
        return std::nullopt;
    }
    return header.value();
}

// A new image of one layer named "Background" holding `pixels` in `format`.
gint32 newImage(const char* filename, std::uint32_t width, std::uint32_t height,
                GimpImageBaseType base, GimpImageType layerType, const Babl* format,
                const std::uint8_t* pixels, std::span<const std::uint8_t> colourMap = {}) {
    const auto w = static_cast<gint>(width);
    const auto h = static_cast<gint>(height);
    const gint32 image = gimp_image_new(w, h, base);
    // The thumbnail passes no file name, so only an opened image is tied to its file.
    if (filename)
        gimp_image_set_filename(image, filename);
    // The colour map is set before the layer is made and its format read below; it holds three
    // bytes per entry, so its size is divided by 3 to get the entry count.
    if (base == GIMP_INDEXED)
        gimp_image_set_colormap(image, colourMap.data(), static_cast<gint>(colourMap.size() / 3));
    const gint32 layer =
        gimp_layer_new(image, "Background", w, h, layerType, 100, GIMP_LAYER_MODE_NORMAL);
    // Parent -1 and position 0: a top-level layer at the top of the stack.
    gimp_image_insert_layer(image, layer, -1, 0);
    GeglBuffer* buffer = gimp_drawable_get_buffer(layer);
    // The indexed image passes no format, so the layer's own indexed-with-alpha format takes the
    // pixel bytes as they are.
    if (!format)
        format = gimp_drawable_get_format(layer);
    const GeglRectangle all{0, 0, w, h};
    // Level 0 is full resolution; the automatic row stride means the rows are packed with no
    // padding, width × bytes per pixel apart.
    gegl_buffer_set(buffer, &all, 0, format, pixels, GEGL_AUTO_ROWSTRIDE);
    g_object_unref(buffer);
    return image;
}

// A file read, its header checked and its picture decoded.
struct OpenedFile {
    rle::ByteBuffer bytes;
    rle::RleHeader header;
    rle::DecodedImage picture;
};

// Reads, checks the header and decodes, in that order; the first step that fails leaves its
// message in `error`.
std::optional<OpenedFile> openFile(const char* filename, std::string& error) {
    auto bytes = readFile(filename, error);
    if (!bytes)
        return std::nullopt;
    const auto header = checkHeader(filename, *bytes, error);
    if (!header)
        return std::nullopt;
    auto decoded = rle::RleDecoder().decode({bytes->data(), bytes->size()});
    if (!decoded) {
        error = "Could not open '" + shown(filename) + "': " + decoded.failure().message();
        return std::nullopt;
    }
    // The header is copied; the file's bytes and the decoded picture are moved in, not duplicated.
    return OpenedFile{std::move(*bytes), *header, std::move(decoded).value()};
}

} // namespace

Reply load(const char* filename) {
    std::string error;
    gimp_progress_init_printf("Opening '%s'", shown(filename).c_str());
    auto opened = openFile(filename, error);
    if (!opened)
        return failed(error);
    // Built from both the decoded picture and the file's raw bytes.
    const EditorPicture picture =
        editorPicture(opened->picture, {opened->bytes.data(), opened->bytes.size()});
    opened.reset(); // frees the raster before GIMP copies the pixels
    // GEGL is started before newImage touches any buffer.
    startGegl();
    // An indexed picture keeps its colour map and indices; any other is given as 8-bit RGBA.
    const gint32 image =
        picture.indexed
            ? newImage(filename, picture.width, picture.height, GIMP_INDEXED, GIMP_INDEXEDA_IMAGE,
                       nullptr, picture.pixels.data(), picture.colourMap)
            : newImage(filename, picture.width, picture.height, GIMP_RGB, GIMP_RGBA_IMAGE,
                       babl_format("R'G'B'A u8"), picture.pixels.data());
    gimp_progress_update(1.0);
    Reply reply;
    reply.values.push_back(intValue(GIMP_PDB_IMAGE, image));
    return reply;
}

Reply loadThumbnail(const char* filename, gint32 size) {
    std::string error;
    const auto opened = openFile(filename, error);
    if (!opened)
        return failed(error);
    // A size of 0 or less is clamped to 1, so -5 gives a 1-pixel limit.
    const auto limit = static_cast<std::uint32_t>(std::max(size, 1));
    const rle::Thumbnail thumbnail = previewPicture(opened->picture, limit);
    const rle::RleHeader* header = &opened->header;
    startGegl();
    const gint32 image =
        newImage(nullptr, thumbnail.width, thumbnail.height, GIMP_RGB, GIMP_RGBA_IMAGE,
                 babl_format("R'G'B'A u8"), thumbnail.pixels.data());
    Reply reply;
    reply.values.push_back(intValue(GIMP_PDB_IMAGE, image));
    // The full picture's sides, not the thumbnail's, go back with the preview image.
    reply.values.push_back(intValue(GIMP_PDB_INT32, header->width));
    reply.values.push_back(intValue(GIMP_PDB_INT32, header->height));
    return reply;
}

} // namespace tarvo::gimp
