// The Qt programs' saves on the shared safe-file writer (safe_file/), which
// also serves the GIMP plug-in and the thumbnailer: one set of link, limit
// and replace rules for all of them.
#include "atomic_save.h"

#include "file_access.h"
#include "safe_file.h"

#include <cstdint>
#include <span>

namespace tarvo {

std::optional<QString> saveFileBytes(const QString& path, const QByteArray& bytes, SaveSync sync) {
    const files::WriteOptions options{.mode = files::WriteMode::Replace,
                                      .durability = sync == SaveSync::Always
                                                        ? files::Durability::Always
                                                        : files::Durability::WhenReplacing,
                                      .notOnto = nullptr};
    const auto failure =
        files::writeFile(fileNameToBytes(path).toStdString(),
                         std::span(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                   static_cast<std::size_t>(bytes.size())),
                         options);
    if (!failure)
        return std::nullopt;
    return QString::fromLocal8Bit(failure->message.c_str());
}

} // namespace tarvo
