// Qt image-format plugin for Tarvo RLE pictures. It adapts the codec in rle/
// to QImageIOHandler: every byte is decoded and encoded there, so QImage,
// QImageReader and QImageWriter in any Qt 5 or Qt 6 program give the same
// pixels and write the same bytes as our own tools. The one source builds
// against each Qt; plugin/CMakeLists.txt says how.
//
// The format key is "tarvo", for reading and writing. These pictures carry the
// .bmp suffix, and Qt picks a reader by format name (the one a program names,
// else the file's suffix) before it looks at the content: asked for "bmp", an
// auto-detecting QImageReader first asks every plugin whether it reads "bmp"
// from the device, and only then takes its built-in BMP reader, which on a
// device other than a named file it uses without checking the content. So the
// plugin answers CanRead for "bmp" when the content begins with a Tarvo header
// and never CanWrite: QImage("x.bmp") and QImage::loadFromData(data, "bmp")
// read compressed pictures, and Windows bitmaps are read and written by Qt
// alone. "bmp" is not among the plugin's keys, so a reader that turns
// auto-detection off and names "bmp" gets Qt's BMP reader and nothing else.
//
// Saving: programs such as Gwenview and lximage-qt save a picture under the
// format named by its file's suffix, "bmp", whatever reader read it, which
// would turn a user's compressed file into a Windows bitmap the Tarvo
// software cannot read. QImageWriter asks every plugin whether it writes a
// format before it takes its own writer for it, so the plugin answers "can
// write" for "bmp" and writes compressed only on evidence no other file can
// bring into the program:
// - the device writes over a regular file that holds a compressed picture
//   now (a QSaveFile keeps the old file until it commits), looked at by name
//   and only when it is a regular file: the device itself is never read, and
//   a pipe, FIFO, socket or device is never opened;
// - or every colour of the picture is one this process decoded from a
//   compressed file (ReadColours in tarvo.cpp): rotated, mirrored, cropped
//   and converted, a picture our reader gave out keeps its colours, while a
//   picture from any other file holds colours the format could not hold
//   exactly or that no compressed picture read here had.
// Nothing is written into the picture itself: a QImage text would travel
// into every PNG a program saves and come back from a PNG anyone wrote.
// Anything else goes to Qt's own BMP writer, unchanged, and so does a picture
// the encoder cannot hold at all. What is written compressed is fitted to
// the format before a byte goes out (compressedBytes in tarvo.cpp): alpha
// below half becomes index 0, and more colours than the 3000-entry readers
// show are reduced, dithered, to what they show.
#pragma once

#include <QImageIOHandler>
#include <QImageIOPlugin>
#include <QLoggingCategory>
#include <QSize>

#include <memory>

Q_DECLARE_LOGGING_CATEGORY(lcTarvoPlugin)

namespace tarvo {

class ReadColours;

class TarvoHandler : public QImageIOHandler {
public:
    // `readColours` is the plugin's record of the compressed pictures this
    // process decoded: read() adds to it, a "bmp" write() asks it.
    explicit TarvoHandler(std::shared_ptr<ReadColours> readColours);
    ~TarvoHandler() override;

    bool canRead() const override;
    bool read(QImage* image) override;
    bool write(const QImage& image) override;

    bool supportsOption(ImageOption option) const override;
    QVariant option(ImageOption option) const override;
    void setOption(ImageOption option, const QVariant& value) override;

    // True when the device holds at least a whole header that begins with
    // "RL", the same test the decoder applies. Peeks; reads nothing.
    static bool canRead(QIODevice* device);

private:
    // For the "bmp" format: whether `image` is to be written compressed.
    bool writesCompressed(const QImage& image) const;

    std::shared_ptr<ReadColours> readColours_;
    // The size QImageReader::setScaledSize asked for, or none.
    QSize scaledSize_;
};

class TarvoPlugin : public QImageIOPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QImageIOHandlerFactoryInterface_iid FILE "tarvo.json")

public:
    explicit TarvoPlugin(QObject* parent = nullptr);
    ~TarvoPlugin() override;

    Capabilities capabilities(QIODevice* device, const QByteArray& format) const override;
    QImageIOHandler* create(QIODevice* device,
                            const QByteArray& format = QByteArray()) const override;

private:
    std::shared_ptr<ReadColours> readColours_;
};

} // namespace tarvo
