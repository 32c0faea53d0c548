// The one way every Tarvo BMP program puts a file it writes on the disk:
// the viewer's and tarvo-rle's saves (through imageio), the GIMP export and
// the thumbnail PNGs. Without Qt or GLib, so that each of them links it, and
// POSIX only (the codec's Windows build leaves it out).
//
// Two ways of writing, one set of rules:
//   Replace  the name shows the old file or the whole new one, never a
//            part: the bytes go to a file without a name (Linux's
//            O_TMPFILE) or to a hidden temporary beside the target, which
//            is then given the name. A file that exists is replaced with its
//            permissions kept, after the disk holds the new bytes.
//   InPlace  an existing file is truncated and written through, not
//            replaced, so that a program holding it open (a thumbnail
//            cache does) reads the new bytes through its own handle; on
//            failure it is left empty, and a file this call made is removed.
// For both: a symbolic link to an existing file is written through to that
// file, as cp does; a dangling link is refused, since it could name a file
// anywhere; the file `notOnto` names (a program's input) is refused by any
// name that reaches it, hard links included. On a failure (a full disk, a
// file-size limit, a folder that cannot be written) the old file is left as
// it was, nothing partial keeps the name and no temporary is left behind.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace tarvo::files {

enum class WriteMode : std::uint8_t { Replace, InPlace };

// When a Replace waits for the disk to hold the bytes before the name
// shows them.
enum class Durability : std::uint8_t {
    Always,
    // Only when a file is replaced: with no earlier file at stake a crash
    // loses nothing, and a batch of new files is written at the speed of the
    // page cache instead of one disk flush each.
    WhenReplacing,
};

struct WriteOptions {
    WriteMode mode = WriteMode::Replace;
    Durability durability = Durability::Always; // Replace only
    // A file the output must not be (the picture a thumbnail is made of),
    // or null.
    const char* notOnto = nullptr;
};

// Why a write failed.
enum class WriteProblem : std::uint8_t {
    System,            // the system's reason, in `message`
    DanglingLink,      // the name is a link to nothing
    OntoInput,         // the name reaches options.notOnto
    AppearedMeanwhile, // a new file's name was taken while it was written
};

struct WriteFailure {
    WriteProblem problem = WriteProblem::System;
    std::string message; // a sentence without the file's name
};

// The sentences of the problems that are not the system's.
inline constexpr const char* kDanglingLinkMessage = "not writing through dangling symlink";
inline constexpr const char* kOntoInputMessage = "the output would replace its input";
inline constexpr const char* kAppearedMessage = "the file appeared while it was written";

// Writes `bytes` as the file `name` (the name's own bytes, whatever their
// encoding). Nothing on success.
std::optional<WriteFailure> writeFile(const std::string& name, std::span<const std::uint8_t> bytes,
                                      const WriteOptions& options = {});

// True when both names reach one existing file, by device and inode:
// through symbolic links, and hard links of other names too.
bool isSameFile(const char* a, const char* b);

} // namespace tarvo::files
