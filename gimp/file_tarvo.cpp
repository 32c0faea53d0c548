// GIMP file plug-in for Tarvo RLE pictures: open, export and the open
// dialog's preview, with the codec every other Tarvo BMP tool uses. This
// file registers the procedures and dispatches GIMP's calls to them.
//
// GIMP runs a plug-in as a process of its own and calls its procedures
// through the procedure database:
//
//   file-tarvo-load        opens a file; registered by content (the magic
//                          "RL" and two zero bytes) and by the MIME type
//                          image/x-tarvo-rle, so that a compressed .bmp
//                          comes here and an ordinary one goes to GIMP's
//                          own BMP plug-in (tarvo_load.cpp)
//   file-tarvo-save        exports a drawable: "Tarvo RLE image" in
//                          File > Export As (tarvo_export.cpp)
//   file-tarvo-load-thumb  the preview of the open dialog (tarvo_load.cpp)
#include "file_tarvo.h"

#include "tarvo_export.h"
#include "tarvo_load.h"

#include <gegl.h>

#include <exception>
#include <new>
#include <string>
#include <vector>

namespace tarvo::gimp {

std::string shown(const char* filename) {
    return gimp_filename_to_utf8(filename);
}

// The plug-in uses GEGL's buffers and babl's conversions, none of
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

} // namespace tarvo::gimp

namespace {

using namespace tarvo::gimp;

constexpr const char* kMimeType = "image/x-tarvo-rle";
constexpr const char* kAuthor = "Tarvo BMP developers";

// GIMP's parameter tables take non-const strings it never writes to.
GimpParamDef param(GimpPDBArgType type, const char* name, const char* description) {
    return GimpParamDef{type, const_cast<gchar*>(name), const_cast<gchar*>(description)};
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
        param(GIMP_PDB_INT32, "keep-all-colours",
              "FALSE (0): a picture whose file would hold more than 3000 palette entries, "
              "more than the Tarvo software shows, is reduced to 3000 colours, as the export "
              "dialog does by default; TRUE (1): every colour is written"),
        param(GIMP_PDB_INT32, "optimise-file-size",
              "FALSE (0): the bytes the Tarvo software itself writes for the picture, as the "
              "export dialog does by default; TRUE (1): the smallest file of the same pixels "
              "(one-byte tokens for lone pixels, a palette order of its own choice)"),
    };
    gimp_install_procedure(
        kSaveProc, "Exports Tarvo RLE images",
        "Writes the drawable as a Tarvo RLE picture. Pixels less than half opaque become "
        "index 0, the format's transparent colour (black). An indexed image keeps its colour "
        "map's order in the palette. A picture of more colours than the Tarvo software's "
        "3000-entry table shows is reduced to 3000, with error diffusion, unless "
        "keep-all-colours is TRUE. With optimise-file-size TRUE the file is the smallest one "
        "of the same pixels that every reader decodes alike; an indexed image's colour map "
        "order is then not kept.",
        kAuthor, kAuthor, "2026", "Tarvo RLE image", "RGB*, GRAY*, INDEXED*", GIMP_PLUGIN,
        G_N_ELEMENTS(saveArgs), 0, saveArgs, nullptr);
    gimp_register_file_handler_mime(kSaveProc, kMimeType);
    // No extension: GIMP picks an export procedure by the name's extension
    // alone, and every .bmp export would become a Tarvo RLE image. It is
    // chosen by name in the export dialog's file types.
    gimp_register_save_handler(kSaveProc, "", "");
}

Reply dispatch(const gchar* name, const GimpParam* args, gint count) {
    const std::string proc = name;
    if (proc == kLoadProc && count >= 2)
        return load(args[1].data.d_string);
    if (proc == kThumbProc && count >= 2)
        return loadThumbnail(args[0].data.d_string, args[1].data.d_int32);
    if (proc == kSaveProc && count >= 4) {
        ExportChoice choice;
        if (count >= 6)
            choice.keepAllColours = args[5].data.d_int32 != 0;
        if (count >= 7)
            choice.optimiseFileSize = args[6].data.d_int32 != 0;
        return exportImage(static_cast<GimpRunMode>(args[0].data.d_int32), args[1].data.d_image,
                           args[2].data.d_drawable, args[3].data.d_string, choice);
    }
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
