// GIMP file plug-in for Tarvo RLE pictures: open, export and the open
// dialog's preview, with the codec every other Tarvo BMP tool uses.
//
// GIMP runs a plug-in as a process of its own and calls its procedures
// through the procedure database:
//
//   file-tarvo-load        opens a file; registered by content (the magic
//                          "RL" and two zero bytes) and by the MIME type
//                          image/x-tarvo-rle, so that a compressed .bmp
//                          comes here and an ordinary one goes to GIMP's
//                          own BMP plug-in
//   file-tarvo-save        exports a drawable: "Tarvo RLE image" in
//                          File > Export As
//   file-tarvo-load-thumb  the preview of the open dialog
#include "gimp_picture.h"

#include "rle_decoder.h"
#include "rle_encoder.h"
#include "rle_file.h"
#include "rle_format.h"
#include "rle_thumbnail.h"

#include <gegl.h>
#include <glib/gstdio.h>
#include <libgimp/gimp.h>
#include <libgimp/gimpui.h>

#include <sys/stat.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace {

namespace rle = tarvo::rle;

constexpr const char* kLoadProc = "file-tarvo-load";
constexpr const char* kSaveProc = "file-tarvo-save";
constexpr const char* kThumbProc = "file-tarvo-load-thumb";
constexpr const char* kBinary = "file-tarvo";
constexpr const char* kMimeType = "image/x-tarvo-rle";
constexpr const char* kAuthor = "Tarvo BMP developers";

// GIMP's parameter tables take non-const strings it never writes to.
GimpParamDef param(GimpPDBArgType type, const char* name, const char* description) {
    return GimpParamDef{type, const_cast<gchar*>(name), const_cast<gchar*>(description)};
}

// A file name as GIMP shows it in messages.
std::string shown(const char* filename) {
    return gimp_filename_to_utf8(filename);
}

std::string sizeText(std::uint64_t width, std::uint64_t height) {
    return std::to_string(width) + " × " + std::to_string(height) + " pixels";
}

// What a procedure answers: its status, and GIMP's error message on failure
// (GIMP shows it, naming the file, and Script-Fu reports it).
struct Reply {
    GimpPDBStatusType status = GIMP_PDB_SUCCESS;
    std::string error;
    std::vector<GimpParam> values; // after the status
};

Reply failed(std::string message) {
    return Reply{GIMP_PDB_EXECUTION_ERROR, std::move(message), {}};
}

GimpParam intValue(GimpPDBArgType type, gint32 v) {
    GimpParam p{};
    p.type = type;
    p.data.d_int32 = v;
    return p;
}

void query() {
    const GimpParamDef loadArgs[] = {
        param(GIMP_PDB_INT32, "run-mode",
              "The run mode { RUN-INTERACTIVE (0), RUN-NONINTERACTIVE (1) }"),
        param(GIMP_PDB_STRING, "filename", "The name of the file to load"),
        param(GIMP_PDB_STRING, "raw-filename", "The name entered"),
    };
    const GimpParamDef loadValues[] = {param(GIMP_PDB_IMAGE, "image", "Output image")};
    gimp_install_procedure(
        kLoadProc, "Loads Tarvo RLE images",
        "Opens a Tarvo RLE picture (a .bmp file that begins with \"RL\"). A palette of at most "
        "256 entries opens as an indexed image with the file's palette as its colour map, in "
        "the file's order; a larger one opens as RGB. Index 0, the format's transparent "
        "colour, becomes transparent pixels.",
        kAuthor, kAuthor, "2026", "Tarvo RLE image", nullptr, GIMP_PLUGIN, G_N_ELEMENTS(loadArgs),
        G_N_ELEMENTS(loadValues), loadArgs, loadValues);
    gimp_register_file_handler_mime(kLoadProc, kMimeType);
    // By content: between procedures that give a magic for one extension,
    // as GIMP's BMP plug-in does ("BM"), GIMP decides by the file's first
    // bytes, so an ordinary bitmap stays with its own plug-in.
    gimp_register_magic_load_handler(kLoadProc, "bmp", "", "0,string,RL\\0\\0");

    const GimpParamDef thumbArgs[] = {
        param(GIMP_PDB_STRING, "filename", "The name of the file to load"),
        param(GIMP_PDB_INT32, "thumb-size", "Preferred thumbnail size"),
    };
    const GimpParamDef thumbValues[] = {
        param(GIMP_PDB_IMAGE, "image", "Thumbnail image"),
        param(GIMP_PDB_INT32, "image-width", "Width of the full-sized image"),
        param(GIMP_PDB_INT32, "image-height", "Height of the full-sized image"),
    };
    gimp_install_procedure(kThumbProc, "Loads a preview of a Tarvo RLE image",
                           "The picture scaled to fit the size asked for, in the format's "
                           "display colours, for the open dialog's preview.",
                           kAuthor, kAuthor, "2026", nullptr, nullptr, GIMP_PLUGIN,
                           G_N_ELEMENTS(thumbArgs), G_N_ELEMENTS(thumbValues), thumbArgs,
                           thumbValues);
    gimp_register_thumbnail_loader(kLoadProc, kThumbProc);

    const GimpParamDef saveArgs[] = {
        param(GIMP_PDB_INT32, "run-mode",
              "The run mode { RUN-INTERACTIVE (0), RUN-NONINTERACTIVE (1) }"),
        param(GIMP_PDB_IMAGE, "image", "Input image"),
        param(GIMP_PDB_DRAWABLE, "drawable", "Drawable to export"),
        param(GIMP_PDB_STRING, "filename", "The name of the file to export the image in"),
        param(GIMP_PDB_STRING, "raw-filename", "The name entered"),
    };
    gimp_install_procedure(
        kSaveProc, "Exports Tarvo RLE images",
        "Writes the drawable as a Tarvo RLE picture. Pixels less than half opaque become "
        "index 0, the format's transparent colour (black). An indexed image keeps its colour "
        "map's order in the palette.",
        kAuthor, kAuthor, "2026", "Tarvo RLE image", "RGB*, GRAY*, INDEXED*", GIMP_PLUGIN,
        G_N_ELEMENTS(saveArgs), 0, saveArgs, nullptr);
    gimp_register_file_handler_mime(kSaveProc, kMimeType);
    // No extension: GIMP picks an export procedure by the name's extension
    // alone, and every .bmp export would become a Tarvo RLE image. It is
    // chosen by name in the export dialog's file types.
    gimp_register_save_handler(kSaveProc, "", "");
}

// The whole file, or GIMP's message for a file that cannot be read.
std::optional<rle::ByteBuffer> readFile(const char* filename, std::string& error) {
    auto bytes = rle::readWholeFile(filename);
    if (!bytes) {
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
    const auto header = rle::RleDecoder::readHeader({bytes.data(), bytes.size()});
    if (!header) {
        error = "'" + shown(filename) + "' is not a Tarvo RLE image";
        return std::nullopt;
    }
    const std::uint64_t width = header->width;
    const std::uint64_t height = header->height;
    if (width == 0 || height == 0) {
        error = "Could not open '" + shown(filename) + "': the picture is " +
                sizeText(width, height) + ", and an image needs at least one";
        return std::nullopt;
    }
    const std::uint64_t limit = rle::DecodeLimits{}.maxPixels;
    if (width * height > limit) {
        error = "Could not open '" + shown(filename) + "': the picture is " +
                sizeText(width, height) + ", more than the limit of " + std::to_string(limit) +
                " pixels";
        return std::nullopt;
    }
    return header.value();
}

// GEGL, for the layers' pixel buffers; started only when a picture is read
// or written. The plug-in uses GEGL's buffers and babl's conversions, none of
// its operations: GEGL_PATH points it at no module folder, so that it does
// not load its operation modules, which it would do again on every call
// (GIMP starts the plug-in afresh for each one).
void startGegl() {
    static const bool started = [] {
        g_setenv("GEGL_PATH", "", TRUE);
        gegl_init(nullptr, nullptr);
        return true;
    }();
    (void)started;
}

// A new image of one layer named "Background" holding `pixels` in `format`.
gint32 newImage(const char* filename, std::uint32_t width, std::uint32_t height,
                GimpImageBaseType base, GimpImageType layerType, const Babl* format,
                const std::uint8_t* pixels, std::span<const std::uint8_t> colourMap = {}) {
    const auto w = static_cast<gint>(width);
    const auto h = static_cast<gint>(height);
    const gint32 image = gimp_image_new(w, h, base);
    if (filename)
        gimp_image_set_filename(image, filename);
    if (base == GIMP_INDEXED)
        gimp_image_set_colormap(image, colourMap.data(), static_cast<gint>(colourMap.size() / 3));
    const gint32 layer =
        gimp_layer_new(image, "Background", w, h, layerType, 100, GIMP_LAYER_MODE_NORMAL);
    gimp_image_insert_layer(image, layer, -1, 0);
    GeglBuffer* buffer = gimp_drawable_get_buffer(layer);
    if (!format)
        format = gimp_drawable_get_format(layer);
    const GeglRectangle all{0, 0, w, h};
    gegl_buffer_set(buffer, &all, 0, format, pixels, GEGL_AUTO_ROWSTRIDE);
    g_object_unref(buffer);
    return image;
}

Reply load(const char* filename) {
    std::string error;
    const auto bytes = readFile(filename, error);
    if (!bytes)
        return failed(error);
    const auto header = checkHeader(filename, *bytes, error);
    if (!header)
        return failed(error);
    gimp_progress_init_printf("Opening '%s'", shown(filename).c_str());
    const std::span<const std::uint8_t> span{bytes->data(), bytes->size()};
    auto decoded = rle::RleDecoder().decode(span);
    if (!decoded)
        return failed("Could not open '" + shown(filename) + "': " + decoded.failure().message());
    const tarvo::gimp::EditorPicture picture = tarvo::gimp::editorPicture(decoded.value(), span);
    decoded = rle::Error::NotCompressed; // frees the raster before GIMP copies the pixels
    startGegl();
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
    const auto bytes = readFile(filename, error);
    if (!bytes)
        return failed(error);
    const auto header = checkHeader(filename, *bytes, error);
    if (!header)
        return failed(error);
    const auto limit = static_cast<std::uint32_t>(std::max(size, 1));
    const auto thumbnail = rle::decodeThumbnail({bytes->data(), bytes->size()}, limit);
    if (!thumbnail)
        return failed("Could not open '" + shown(filename) + "': " + thumbnail.failure().message());
    const bool alpha = thumbnail->channels == 4;
    startGegl();
    const gint32 image =
        newImage(nullptr, thumbnail->width, thumbnail->height, GIMP_RGB,
                 alpha ? GIMP_RGBA_IMAGE : GIMP_RGB_IMAGE,
                 babl_format(alpha ? "R'G'B'A u8" : "R'G'B' u8"), thumbnail->pixels.data());
    Reply reply;
    reply.values.push_back(intValue(GIMP_PDB_IMAGE, image));
    reply.values.push_back(intValue(GIMP_PDB_INT32, header->width));
    reply.values.push_back(intValue(GIMP_PDB_INT32, header->height));
    return reply;
}

// Writes `bytes` as the file `filename` so that the name shows either the
// old file or the whole new one, never a part: GLib writes a temporary
// beside it and renames it into place, flushing it to the disk first when it
// replaces a file. A symbolic link is written through to the file it names,
// as the other Tarvo BMP tools do (GLib would replace the link itself), and
// a replaced file keeps its permissions (as far as the umask allows).
std::optional<std::string> writeAtomically(const char* filename,
                                           std::span<const std::uint8_t> bytes) {
    std::string target = filename;
    GStatBuf link{};
    GStatBuf status{};
    const bool isLink = g_lstat(filename, &link) == 0 && S_ISLNK(link.st_mode);
    const bool exists = g_stat(filename, &status) == 0;
    if (isLink) {
        if (!exists)
            return "not writing through dangling symlink";
        char* resolved = realpath(filename, nullptr);
        if (!resolved)
            return g_strerror(errno);
        target = resolved;
        std::free(resolved);
    }
    int flags = G_FILE_SET_CONTENTS_CONSISTENT;
    if (exists)
        flags |= G_FILE_SET_CONTENTS_DURABLE;
    const int mode = exists ? static_cast<int>(status.st_mode & 07777) : 0666;
    GError* error = nullptr;
    if (!g_file_set_contents_full(target.c_str(), reinterpret_cast<const gchar*>(bytes.data()),
                                  static_cast<gssize>(bytes.size()),
                                  static_cast<GFileSetContentsFlags>(flags), mode, &error)) {
        std::string why = error->message;
        g_error_free(error);
        return why;
    }
    return std::nullopt;
}

Reply save(GimpRunMode runMode, gint32 image, gint32 drawable, const char* filename) {
    GimpExportReturn exported = GIMP_EXPORT_IGNORE;
    if (runMode == GIMP_RUN_INTERACTIVE || runMode == GIMP_RUN_WITH_LAST_VALS) {
        // Layers merged, and the like, into a copy GIMP asks about.
        gimp_ui_init(kBinary, FALSE);
        exported =
            gimp_export_image(&image, &drawable, "Tarvo RLE",
                              static_cast<GimpExportCapabilities>(
                                  GIMP_EXPORT_CAN_HANDLE_RGB | GIMP_EXPORT_CAN_HANDLE_GRAY |
                                  GIMP_EXPORT_CAN_HANDLE_INDEXED | GIMP_EXPORT_CAN_HANDLE_ALPHA));
        if (exported == GIMP_EXPORT_CANCEL)
            return Reply{GIMP_PDB_CANCEL, {}, {}};
    }
    struct ExportCopy {
        GimpExportReturn exported;
        gint32 image;
        ~ExportCopy() {
            if (exported == GIMP_EXPORT_EXPORT)
                gimp_image_delete(image);
        }
    } copy{exported, image};

    gimp_progress_init_printf("Exporting '%s'", shown(filename).c_str());
    const gint width = gimp_drawable_width(drawable);
    const gint height = gimp_drawable_height(drawable);
    if (width <= 0 || height <= 0)
        return failed("Could not export '" + shown(filename) + "': the drawable has no pixels");
    const auto w = static_cast<std::uint32_t>(width);
    const auto h = static_cast<std::uint32_t>(height);
    std::vector<std::uint8_t> rgba(std::size_t{w} * h * 4);
    startGegl();
    GeglBuffer* buffer = gimp_drawable_get_buffer(drawable);
    const GeglRectangle all{0, 0, width, height};
    gegl_buffer_get(buffer, &all, 1.0, babl_format("R'G'B'A u8"), rgba.data(), GEGL_AUTO_ROWSTRIDE,
                    GEGL_ABYSS_NONE);
    g_object_unref(buffer);
    const auto words = tarvo::gimp::wordsOfPixels(rgba.data(), w, h, std::size_t{w} * 4);
    rgba = {};
    if (!words)
        return failed("Could not export '" + shown(filename) + "': " + words.failure().message());

    std::vector<tarvo::ColourWord> order;
    if (gimp_image_base_type(image) == GIMP_INDEXED) {
        gint colours = 0;
        guchar* map = gimp_image_get_colormap(image, &colours);
        order = tarvo::gimp::paletteOrder({map, std::size_t(colours) * 3});
        g_free(map);
    }
    const auto encoded = rle::RleEncoder::encode(rle::WordView{w, h, words->data(), w}, order);
    if (!encoded)
        return failed("Could not export '" + shown(filename) + "': " + encoded.failure().message());
    if (const auto why = writeAtomically(filename, {encoded->bytes.data(), encoded->bytes.size()}))
        return failed("Could not export '" + shown(filename) + "': " + *why);
    // The command-line converter's warning, in the same words.
    if (encoded->colourCount > rle::kLegacyPaletteLimit)
        g_message("warning: %s: %u palette entries, more than readers with a %u-entry table "
                  "can show",
                  shown(filename).c_str(), encoded->colourCount, rle::kLegacyPaletteLimit);
    gimp_progress_update(1.0);
    return Reply{};
}

Reply dispatch(const gchar* name, const GimpParam* args, gint count) {
    const std::string proc = name;
    if (proc == kLoadProc && count >= 2)
        return load(args[1].data.d_string);
    if (proc == kThumbProc && count >= 2)
        return loadThumbnail(args[0].data.d_string, args[1].data.d_int32);
    if (proc == kSaveProc && count >= 4)
        return save(static_cast<GimpRunMode>(args[0].data.d_int32), args[1].data.d_image,
                    args[2].data.d_drawable, args[3].data.d_string);
    return Reply{GIMP_PDB_CALLING_ERROR, {}, {}};
}

void run(const gchar* name, gint count, const GimpParam* args, gint* replyCount,
         GimpParam** replyValues) {
    // GIMP reads the answer after run returns: it lives until the plug-in ends.
    static std::vector<GimpParam> values;
    static std::string error;
    Reply reply;
    try {
        reply = dispatch(name, args, count);
    } catch (const std::bad_alloc&) {
        reply = failed("Not enough memory for the picture");
    } catch (const std::exception& e) {
        reply = failed(e.what());
    }
    values.clear();
    GimpParam status{};
    status.type = GIMP_PDB_STATUS;
    status.data.d_status = reply.status;
    values.push_back(status);
    if (reply.status == GIMP_PDB_SUCCESS) {
        values.insert(values.end(), reply.values.begin(), reply.values.end());
    } else if (!reply.error.empty()) {
        error = reply.error;
        GimpParam message{};
        message.type = GIMP_PDB_STRING;
        message.data.d_string = error.data();
        values.push_back(message);
    }
    *replyCount = static_cast<gint>(values.size());
    *replyValues = values.data();
}

} // namespace

const GimpPlugInInfo PLUG_IN_INFO = {nullptr, nullptr, query, run};

MAIN()
