// Small pieces shared by the plugin tests.
#pragma once

#include "qt_test_files.h"

#include <QByteArray>

namespace tarvo::test {

// A 3 x 2 compressed picture: a red run of three, then a black run of three.
inline const QByteArray kCompressed =
    qbytes(rleFile(3, 2, {rle::kEntryZeroWord, 0xF800}, {}, {0xFE, 0x01, 0x03, 0xFF, 0x03}));
} // namespace tarvo::test
