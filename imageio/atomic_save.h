// Writing a file's bytes so that its name shows the old file or the new one,
// never a partial one: the Qt programs' door to the shared safe-file writer
// (safe_file/safe_file.h), which says how.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace tarvo {

// How a save reaches the disk.
//   Always: the new file is on the disk before its name shows it, so a
//     crash at any moment leaves the old file or the new one.
//   WhenReplacing: the same when the file exists (or is a link); a new file
//     is given its name without the wait, so a batch of new files is not
//     held up by one disk flush each.
enum class SaveSync { Always, WhenReplacing };

// Writes `bytes` (a PNG, an encoded picture) to `path`, replacing it
// atomically; on failure the old file is untouched, no temporary is left,
// and the returned message says why. An empty optional means success. A
// dangling symbolic link is refused; a link to an existing file is replaced
// through, like cp does. Names are the file's own bytes (fileNameToBytes).
std::optional<QString> saveFileBytes(const QString& path, const QByteArray& bytes,
                                     SaveSync sync = SaveSync::Always);

} // namespace tarvo
