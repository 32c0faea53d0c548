// Shared by the viewer's tests: desktop services that answer from a script,
// and small picture files written as bytes.
#pragma once

#include "viewer_services.h"

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QtEndian>

#include <cstdint>
#include <vector>

namespace apptest {

// Answers the file dialogs from queues (an empty answer is a cancel) and
// records every request, message and opened address.
class FakeServices final : public tarvo::ViewerServices {
public:
    QStringList openAnswers;
    QStringList saveAnswers;
    QList<tarvo::FileDialogRequest> openRequests;
    QList<tarvo::FileDialogRequest> saveRequests;
    QStringList errors;
    QList<QUrl> openedUrls;

    QString getOpenFileName(QWidget*, const tarvo::FileDialogRequest& request) override {
        openRequests.push_back(request);
        return openAnswers.isEmpty() ? QString() : openAnswers.takeFirst();
    }
    QString getSaveFileName(QWidget*, const tarvo::FileDialogRequest& request) override {
        saveRequests.push_back(request);
        return saveAnswers.isEmpty() ? QString() : saveAnswers.takeFirst();
    }
    void showError(QWidget*, const QString&, const QString& text) override {
        errors.push_back(text);
    }
    void openUrl(const QUrl& url) override { openedUrls.push_back(url); }
};

inline void putU16(QByteArray& bytes, std::uint16_t value) {
    bytes.append(static_cast<char>(value & 0xFF));
    bytes.append(static_cast<char>(value >> 8));
}

// A compressed file: header, palette (entry 0 first, as stored), a gap of
// zero bytes, then the pixel stream as given.
inline QByteArray rleFile(std::uint16_t width, std::uint16_t height,
                          const std::vector<std::uint16_t>& palette, const QByteArray& stream,
                          std::uint16_t gap = 0, std::uint16_t statedColours = 0) {
    QByteArray bytes("RL\0\0", 4);
    putU16(bytes, width);
    putU16(bytes, height);
    putU16(bytes, statedColours ? statedColours : static_cast<std::uint16_t>(palette.size()));
    putU16(bytes, gap);
    for (const std::uint16_t word : palette) {
        putU16(bytes, word);
    }
    bytes.append(QByteArray(gap, '\0'));
    bytes.append(stream);
    return bytes;
}

// A compressed picture of one colour word (palette index 1), each row written
// as runs of at most 255 pixels.
inline QByteArray uniformRle(std::uint16_t width, std::uint16_t height, std::uint16_t word) {
    QByteArray stream;
    for (int y = 0; y < height; ++y) {
        for (int left = width; left > 0; left -= 255) {
            stream.append(char(0xFE));
            stream.append(char(1));
            stream.append(static_cast<char>(left > 255 ? 255 : left));
        }
    }
    return rleFile(width, height, {0xF81F, word}, stream);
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

inline bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// For fixtures a test cannot go on without.
inline QString writeFileOrDie(const QString& path, const QByteArray& bytes) {
    if (!writeFile(path, bytes)) {
        qFatal("cannot write %s", qPrintable(path));
    }
    return path;
}

inline QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline std::uint32_t le32(const QByteArray& bytes, qsizetype offset) {
    return qFromLittleEndian<std::uint32_t>(bytes.constData() + offset);
}

inline std::uint16_t le16(const QByteArray& bytes, qsizetype offset) {
    return qFromLittleEndian<std::uint16_t>(bytes.constData() + offset);
}

} // namespace apptest
