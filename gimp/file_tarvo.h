// What the GIMP plug-in's parts share: the procedures' names, the answer a
// procedure gives GIMP, and the few GIMP calls every part makes. The parts,
// each in its own file: registration and dispatch (file_tarvo.cpp), opening
// and the open dialog's preview (tarvo_load.cpp), export (tarvo_export.cpp)
// and the export dialog (tarvo_dialog.cpp).
#pragma once

#include <libgimp/gimp.h>

#include <string>
#include <vector>

namespace tarvo::gimp {

inline constexpr const char* kLoadProc = "file-tarvo-load";
inline constexpr const char* kSaveProc = "file-tarvo-save";
inline constexpr const char* kThumbProc = "file-tarvo-load-thumb";
inline constexpr const char* kBinary = "file-tarvo";

// What a procedure answers: its status, and GIMP's error message on failure
// (GIMP shows it, naming the file, and Script-Fu reports it).
struct Reply {
    GimpPDBStatusType status = GIMP_PDB_SUCCESS;
    std::string error;
    std::vector<GimpParam> values; // after the status
};

inline Reply failed(std::string message) {
    return Reply{GIMP_PDB_EXECUTION_ERROR, std::move(message), {}};
}

// A file name as GIMP shows it in messages.
std::string shown(const char* filename);

// GEGL, for the layers' pixel buffers; started only when a picture is read
// or written.
void startGegl();

} // namespace tarvo::gimp
