// Shared by the viewer's tests: the scripted desktop services
// (fake_viewer_services.h), and small picture files written as bytes (compressed ones through the
// one builder, tarvo::test::rleFile).
#pragma once

#include "compressed_colours.h"
#include "fake_viewer_services.h"
#include "qt_test_files.h"
#include "windows_bitmap_writer.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QByteArray>
#include <QFont>
#include <QFontInfo>
#include <QImage>
#include <QList>
#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QtEndian>

#include <algorithm>
#include <cstdint>

namespace apptest {

using FakeServices = tarvo::test::FakeViewerServices;

// The suite runs the window and About tests once with the fonts the system
// gives and once for each font family the windows' substitutions may pick,
// named in TARVO_TEST_WINDOW_FONT (for "MS Sans Serif") and
// TARVO_TEST_CONSOLE_FONT (for "Lucida Console"). Put first in the
// substitution lists, before the windows add theirs, so that they are the
// ones picked; a family that is not installed stops the test, which would
// test something else.
inline void useTestFonts() {
    const struct {
        const char* variable;
        const char* requested;
    } choices[] = {{"TARVO_TEST_WINDOW_FONT", "MS Sans Serif"},
                   {"TARVO_TEST_CONSOLE_FONT", "Lucida Console"}};
    for (const auto& choice : choices) {
        const QString family = qEnvironmentVariable(choice.variable);
        if (family.isEmpty())
            continue;
        QFont::insertSubstitution(QString::fromLatin1(choice.requested), family);
        const QString got = QFontInfo(QFont(QString::fromLatin1(choice.requested))).family();
        if (got != family)
            qFatal("%s: asked for %s, got %s (is it installed?)", choice.variable,
                   qPrintable(family), qPrintable(got));
    }
}

// A compressed picture of one colour word (palette index 1), each row written
// as runs of at most 255 pixels.
inline QByteArray uniformRle(std::uint16_t width, std::uint16_t height, std::uint16_t word) {
    tarvo::test::Bytes stream;
    for (int y = 0; y < height; ++y) {
        for (int left = width; left > 0; left -= 255)
            stream.insert(stream.end(),
                          {0xFE, 0x01, static_cast<std::uint8_t>(std::min(left, 255))});
    }
    return tarvo::test::qbytes(tarvo::test::rleFile(width, height, {0xF81F, word}, {}, stream));
}

// A picture of one colour.
inline QImage filled(QSize size, QRgb colour, QImage::Format format = QImage::Format_RGB32) {
    QImage image(size, format);
    image.fill(colour);
    return image;
}

// `image` as the file Qt writes for it, a Windows bitmap unless told.
inline QByteArray bitmapBytes(const QImage& image, const char* format = "BMP") {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// One writer and reader for every test folder.
using tarvo::test::readFile;
using tarvo::test::writeFile;
using tarvo::test::writeFileOrDie;

inline std::uint32_t le32(const QByteArray& bytes, qsizetype offset) {
    return qFromLittleEndian<std::uint32_t>(bytes.constData() + offset);
}

inline std::uint16_t le16(const QByteArray& bytes, qsizetype offset) {
    return qFromLittleEndian<std::uint16_t>(bytes.constData() + offset);
}

// Clicks the button of this text in the message box that is up (a modal
// one, as exec() shows it): call it from a timer started before the box.
// False when no message box is up, or none of its buttons has the text
// (the box is then rejected, so that no test hangs on it).
inline bool answerMessageBox(const QString& button) {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box)
        return false;
    for (QAbstractButton* b : box->buttons()) {
        if (b->text().remove(QLatin1Char('&')) == button) {
            b->click();
            return true;
        }
    }
    box->reject();
    return false;
}

} // namespace apptest
