// Damaged Windows bitmaps of every header kind and depth Qt's reader takes,
// each damaged where a reader is tempted to leave pixels unset: rows missing
// behind a colour table or masks the file offset does not count, a colour
// count larger than the table, indices past the table, run-length streams
// that stop early, and a
// header size only Qt knows. Shared by the reader's tests and the
// command-line tests.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <vector>

namespace tarvo::damaged {

struct DamagedBitmap {
    QString name;
    QByteArray bytes;
};

enum class Header { Core = 12, Odd = 14, V3 = 40, V4 = 108, V5 = 124 };

struct Layout {
    Header header = Header::V3;
    int bits = 8;
    std::uint32_t compression = 0; // 0 BI_RGB, 1 RLE8, 2 RLE4, 3 BI_BITFIELDS
    int paletteEntries = 0;        // entries written
    std::uint32_t coloursUsed = 0; // biClrUsed as stated
    bool alphaMask = false;        // v4/v5 bit fields with an alpha mask
};

inline void put16(QByteArray& b, std::uint32_t v) {
    b.append(static_cast<char>(v & 0xFF));
    b.append(static_cast<char>((v >> 8) & 0xFF));
}

inline void put32(QByteArray& b, std::uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

// A whole file of `width` x `height`, its pixels a byte pattern. With
// `countTableInOffset` false the file offset points right after the info
// header, as if there were no colour table or masks: Qt reads them anyway and
// finds its rows that much later.
inline QByteArray bitmapFile(const Layout& l, int width, int height, bool countTableInOffset,
                             const QByteArray& runLengthRows = {}) {
    const int headerSize = static_cast<int>(l.header);
    QByteArray info;
    if (l.header == Header::Core || l.header == Header::Odd) {
        put32(info, static_cast<std::uint32_t>(headerSize));
        put16(info, static_cast<std::uint32_t>(width));
        put16(info, static_cast<std::uint32_t>(height));
        put16(info, 1);
        put16(info, static_cast<std::uint32_t>(l.bits));
        while (info.size() < headerSize)
            info.append('\0');
    } else {
        put32(info, static_cast<std::uint32_t>(headerSize));
        put32(info, static_cast<std::uint32_t>(width));
        put32(info, static_cast<std::uint32_t>(height));
        put16(info, 1);
        put16(info, static_cast<std::uint32_t>(l.bits));
        put32(info, l.compression);
        put32(info, 0);
        put32(info, 2835);
        put32(info, 2835);
        put32(info, l.coloursUsed);
        put32(info, 0);
        if (l.header != Header::V3) {
            const bool fields = l.compression == 3;
            put32(info, fields ? (l.bits == 16 ? 0xF800 : 0x00FF0000) : 0);
            put32(info, fields ? (l.bits == 16 ? 0x07E0 : 0x0000FF00) : 0);
            put32(info, fields ? (l.bits == 16 ? 0x001F : 0x000000FF) : 0);
            put32(info, fields && l.alphaMask ? 0xFF000000 : 0);
            put32(info, 0x73524742); // sRGB
            while (info.size() < headerSize)
                info.append('\0');
        }
    }
    QByteArray table;
    if (l.header == Header::V3 && l.compression == 3) {
        put32(table, l.bits == 16 ? 0xF800 : 0x00FF0000);
        put32(table, l.bits == 16 ? 0x07E0 : 0x0000FF00);
        put32(table, l.bits == 16 ? 0x001F : 0x000000FF);
    }
    for (int i = 0; i < l.paletteEntries; ++i) {
        table.append(static_cast<char>(i * 7));
        table.append(static_cast<char>(255 - i));
        table.append(static_cast<char>(i * 3));
        if (l.header != Header::Core)
            table.append('\0');
    }
    QByteArray rows = runLengthRows;
    if (rows.isEmpty()) {
        const int rowBytes = (width * l.bits + 31) / 32 * 4;
        for (int i = 0; i < rowBytes * height; ++i)
            rows.append(static_cast<char>((i * 37 + 11) & 0xFF));
    }
    const auto offset =
        static_cast<std::uint32_t>(14 + info.size() + (countTableInOffset ? table.size() : 0));
    QByteArray file("BM");
    put32(file, static_cast<std::uint32_t>(14 + info.size() + table.size() + rows.size()));
    put32(file, 0);
    put32(file, offset);
    return file + info + table + rows;
}

// Wide enough that every depth's picture is over a kilobyte: glibc hands
// smaller blocks out of per-thread caches that MALLOC_PERTURB_ does not fill.
constexpr int kWidth = 300;
constexpr int kHeight = 5;

inline std::vector<DamagedBitmap> damagedBitmaps() {
    struct Kind {
        const char* name;
        Layout layout;
    };
    const Kind kinds[] = {
        {"core_1bit", {Header::Core, 1, 0, 2}},
        {"core_4bit", {Header::Core, 4, 0, 16}},
        {"core_8bit", {Header::Core, 8, 0, 256}},
        {"core_24bit", {Header::Core, 24}},
        {"odd_header_8bit", {Header::Odd, 8, 0, 256}},
        {"odd_header_24bit", {Header::Odd, 24}},
        {"v3_1bit", {Header::V3, 1, 0, 2}},
        {"v3_1bit_no_table", {Header::V3, 1, 0, 0}},
        {"v3_1bit_100_colours", {Header::V3, 1, 0, 2, 100}},
        {"v3_4bit", {Header::V3, 4, 0, 16}},
        {"v3_4bit_more_colours_than_table", {Header::V3, 4, 0, 3, 16}},
        {"v3_8bit", {Header::V3, 8, 0, 256}},
        {"v3_8bit_more_colours_than_table", {Header::V3, 8, 0, 4, 256}},
        // Indices past the table the header states: the pattern stores them all.
        {"v3_4bit_three_colours", {Header::V3, 4, 0, 3, 3}},
        {"v3_8bit_three_colours", {Header::V3, 8, 0, 3, 3}},
        {"v3_16bit", {Header::V3, 16}},
        {"v3_16bit_bitfields", {Header::V3, 16, 3}},
        {"v3_24bit", {Header::V3, 24}},
        {"v3_32bit", {Header::V3, 32}},
        {"v3_32bit_bitfields", {Header::V3, 32, 3}},
        {"v4_8bit", {Header::V4, 8, 0, 256}},
        {"v4_16bit_bitfields", {Header::V4, 16, 3}},
        {"v4_24bit", {Header::V4, 24}},
        {"v4_32bit_alpha", {Header::V4, 32, 3, 0, 0, true}},
        {"v5_32bit_alpha", {Header::V5, 32, 3, 0, 0, true}},
        {"v5_1bit", {Header::V5, 1, 0, 2}},
    };
    std::vector<DamagedBitmap> out;
    for (const Kind& k : kinds) {
        const QString name = QString::fromLatin1(k.name);
        const QByteArray whole = bitmapFile(k.layout, kWidth, kHeight, true);
        const QByteArray uncounted = bitmapFile(k.layout, kWidth, kHeight, false);
        // Rows missing behind the colour table or masks the offset does not
        // count: the file is as long as the offset and the rows need.
        const auto offsetOf = [](const QByteArray& b) {
            return static_cast<std::uint8_t>(b[10]) | (static_cast<std::uint8_t>(b[11]) << 8);
        };
        const qsizetype tableBytes = offsetOf(whole) - offsetOf(uncounted);
        if (tableBytes > 0)
            out.push_back(
                {name + "_offset_before_table", uncounted.left(uncounted.size() - tableBytes)});
        // Whole: damaged where the header states a colour table the file does
        // not hold (no table, fewer entries than the colour count), which
        // Qt takes from the rows.
        out.push_back({name + "_whole", whole});
        // Cut inside the rows, one byte short and halfway.
        out.push_back({name + "_one_byte_short", whole.left(whole.size() - 1)});
        out.push_back({name + "_half_rows", whole.left(whole.size() - (whole.size() - 54) / 2)});
    }
    // Run-length streams: a run, then a jump past most of the picture; then
    // one that stops with no end-of-bitmap; then one cut inside a literal.
    const Layout rle8{Header::V3, 8, 1, 256};
    const Layout rle4{Header::V3, 4, 2, 16};
    // A run of index 19 and a literal of 19 and 2 in a picture of 3 colours.
    out.push_back({"v3_rle8_three_colours",
                   bitmapFile({Header::V3, 8, 1, 3, 3}, kWidth, kHeight, true,
                              QByteArray("\x05\x13\x00\x03\x13\x02\x00\x00\x00\x01", 10))});
    const QByteArray jump("\x05\x01\x00\x02\x10\x02\x03\x02\x00\x01", 10);
    const QByteArray stops("\x05\x01\x00\x00\x04\x02", 6);
    const QByteArray cut("\x00\x20\x01\x02\x03", 5);
    for (const auto& [layout, tag] : {std::pair{rle8, "v3_rle8"}, std::pair{rle4, "v3_rle4"}}) {
        const QString name = QString::fromLatin1(tag);
        out.push_back({name + "_jump", bitmapFile(layout, kWidth, kHeight, true, jump)});
        out.push_back({name + "_no_end", bitmapFile(layout, kWidth, kHeight, true, stops)});
        out.push_back({name + "_cut_literal", bitmapFile(layout, kWidth, kHeight, true, cut)});
    }
    return out;
}

} // namespace tarvo::damaged
