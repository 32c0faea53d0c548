// Exporting a drawable as a Tarvo RLE file: GIMP's pixels through the save
// pipeline (rle/save/save_pipeline.h) that every writer of the format shares, the
// file through the shared safe-file writer. What GIMP adds: its export
// capabilities (layers merged into a copy), an indexed image's colour map
// order for the palette, and "Reduce to 3000 colours" and "Optimise file
// size" asked in the export dialog, or taken from the procedure's parameters
// or the last export.
#include "tarvo_export.h"

#include "gimp_picture.h"
#include "safe_file.h"
#include "save_messages.h"
#include "save_pipeline.h"
#include "tarvo_dialog.h"

#include <gegl.h>
#include <libgimp/gimpui.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tarvo::gimp {

namespace {

namespace rle = tarvo::rle;

// What the last export in this GIMP session chose, for
// RUN-WITH-LAST-VALS (File > Export to, Ctrl+E, after a first export).
struct LastValues {
    gint32 keepAllColours = 0;
    gint32 optimiseFileSize = 0; // off: the Tarvo software's own bytes
};

LastValues lastValues() {
    LastValues v;
    if (gimp_get_data_size(kSaveProc) == sizeof v)
        gimp_get_data(kSaveProc, &v);
    return v;
}

} // namespace

Reply exportImage(GimpRunMode runMode, gint32 image, gint32 drawable, const char* filename,
                  ExportChoice choice) {
    GimpExportReturn exported = GIMP_EXPORT_IGNORE;
    const bool interactive = runMode == GIMP_RUN_INTERACTIVE;
    if (interactive || runMode == GIMP_RUN_WITH_LAST_VALS) {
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

    const std::string name = shown(filename);
    const gint width = gimp_drawable_width(drawable);
    const gint height = gimp_drawable_height(drawable);
    if (width <= 0 || height <= 0)
        return failed("Could not export '" + name + "': the drawable has no pixels");
    const auto w = static_cast<std::uint32_t>(width);
    const auto h = static_cast<std::uint32_t>(height);
    std::vector<std::uint8_t> rgba(std::size_t{w} * h * 4);
    startGegl();
    GeglBuffer* buffer = gimp_drawable_get_buffer(drawable);
    const GeglRectangle all{0, 0, width, height};
    gegl_buffer_get(buffer, &all, 1.0, babl_format("R'G'B'A u8"), rgba.data(), GEGL_AUTO_ROWSTRIDE,
                    GEGL_ABYSS_NONE);
    g_object_unref(buffer);

    // Less than half opaque is index 0, as in every writer from pixels with
    // alpha; black is index 0 too.
    rle::SaveOptions options;
    options.alphaToIndexZero = true;
    auto prepared = rle::preparePicture(
        rle::Rgba32View{w, h, rgba.data(), std::size_t{w} * 4, rle::ChannelOrder::Rgba}, options);
    rgba = {};
    if (!prepared)
        return failed("Could not export '" + name + "': " + prepared.failure().message());

    LastValues values = lastValues();
    if (interactive) {
        // Reduce is on for a picture that needs it, whatever the last
        // picture was; the file-size choice is the last export's.
        const DialogAnswer answer =
            askExport(prepared->colours, !prepared->colours.fitsLegacyReaders(),
                      values.optimiseFileSize != 0);
        if (!answer.exported)
            return Reply{GIMP_PDB_CANCEL, {}, {}};
        values.keepAllColours = answer.reduce ? 0 : 1;
        values.optimiseFileSize = answer.optimise ? 1 : 0;
    } else if (runMode == GIMP_RUN_NONINTERACTIVE) {
        values.keepAllColours = choice.keepAllColours.value_or(false) ? 1 : 0;
        values.optimiseFileSize = choice.optimiseFileSize.value_or(false) ? 1 : 0;
    }
    if (values.keepAllColours == 0)
        options.reduce = rle::kFitLegacyReaders;
    // The smallest encoder picks its own palette order: the colour map's
    // order below is kept only by the standard one.
    options.encoder =
        values.optimiseFileSize != 0 ? rle::EncoderChoice::Smallest : rle::EncoderChoice::Standard;

    std::vector<ColourWord> order;
    if (gimp_image_base_type(image) == GIMP_INDEXED) {
        gint colours = 0;
        guchar* map = gimp_image_get_colormap(image, &colours);
        order = paletteOrder({map, std::size_t(colours) * 3});
        g_free(map);
    }
    options.paletteOrder = order;

    gimp_progress_init_printf("Exporting '%s'", name.c_str());
    const auto saved = rle::encodePrepared(prepared.value(), options);
    if (!saved)
        return failed("Could not export '" + name + "': " + saved.failure().message());
    // A replaced file is on the disk before its name shows it, as GIMP's
    // own saves do; a new one is not waited for.
    if (const auto why = files::writeFile(filename, {saved->bytes.data(), saved->bytes.size()},
                                          {.mode = files::WriteMode::Replace,
                                           .durability = files::Durability::WhenReplacing,
                                           .notOnto = nullptr}))
        return failed("Could not export '" + name + "': " + why->message);
    gimp_set_data(kSaveProc, &values, sizeof values);
    // Kept every colour: the command-line converter's warning, in the same
    // words.
    if (!saved->fitsLegacyReaders())
        g_message("warning: %s: %s", name.c_str(),
                  rle::paletteWarning(saved->entriesAfter).c_str());
    gimp_progress_update(1.0);
    return Reply{};
}

} // namespace tarvo::gimp
