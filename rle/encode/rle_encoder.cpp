#include "rle_encoder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <string>

namespace tarvo::rle {

namespace {

constexpr std::uint32_t kMaxSide = 0xFFFF;
constexpr std::uint16_t kNoSlot = 0xFFFF; // slots run from 0 to 65534
// FD lo hi FE i n: the most one run piece takes.
constexpr std::size_t kMaxPieceBytes = 6;
// The stream is written first, behind room for the header and palette,
// whose size is known only at the end: then they are put right in front of
// the stream, and the room they leave unused is dropped from the front of
// the buffer, so that the stream never moves. A picture of n pixels has at
// most n colours besides black, and the palette order given may add
// colours no pixel uses.
std::size_t prefixRoom(std::size_t pixels, std::size_t ordered) {
    const std::size_t colours = std::min<std::size_t>(pixels + 1 + ordered, kMaxColourCount);
    return kHeaderSize + 2 * colours + kEncoderGapLength;
}
// The stream's first share of the buffer: half a byte a pixel, which holds
// the stream of most pictures of few colours, up to 64 MiB, so that a huge
// picture does not ask for more address space than it needs (a process
// under ulimit -v). It grows, half as much again each time, when a row
// might not fit: a mapped buffer grows without a copy (growBytes), and
// untouched room costs address space only.
constexpr std::size_t kMaxFirstRoom = std::size_t{64} << 20;
std::size_t firstStreamRoom(std::size_t pixels, std::size_t rowRoom) {
    return std::max(rowRoom, std::min(pixels / 2, kMaxFirstRoom));
}

// Reduces each 24-bit pixel of a row to its colour word.
struct Bgr24Rows {
    const Bgr24View& p;
    const std::uint8_t* row(std::uint32_t y) const { return p.data + y * p.stride; }
    static ColourWord word(const std::uint8_t* row, std::uint32_t x) {
        const std::uint8_t* px = row + 3 * std::size_t{x};
        return packColourWord(px[2], px[1], px[0]);
    }
    // The same from one four-byte load, which takes in the next pixel's first
    // byte: only for a pixel that is not the last of its row.
    static ColourWord wordBeforeRowEnd(const std::uint8_t* row, std::uint32_t x) {
        if constexpr (std::endian::native != std::endian::little)
            return word(row, x);
        std::uint32_t v; // blue | green << 8 | red << 16 | next << 24
        std::memcpy(&v, row + 3 * std::size_t{x}, sizeof v);
        // One multiply moves blue's top five bits to 0..4 and red's to
        // 11..15: of the four shifted copies it adds up, the two unwanted
        // ones fall below bit 16 or above bit 31, and none overlap.
        const std::uint32_t blueRed = ((v & 0xF800F8) * 0x2100) >> 16;
        return static_cast<ColourWord>(blueRed | ((v >> 5) & 0x07E0));
    }
    // Pixels x to x + 7 each equal to the one before, byte for byte.
    static bool sameAsPrevious8(const std::uint8_t* row, std::uint32_t x) {
        const std::uint8_t* px = row + 3 * std::size_t{x};
        return std::memcmp(px, px - 3, 24) == 0;
    }
};

struct WordRows {
    const WordView& p;
    const ColourWord* row(std::uint32_t y) const { return p.data + y * p.stride; }
    static ColourWord word(const ColourWord* row, std::uint32_t x) { return row[x]; }
    static ColourWord wordBeforeRowEnd(const ColourWord* row, std::uint32_t x) { return row[x]; }
    static bool sameAsPrevious8(const ColourWord* row, std::uint32_t x) {
        return std::memcmp(row + x, row + x - 1, 8 * sizeof(ColourWord)) == 0;
    }
};

// Up to eight token bytes written with one store: `v` holds them from its
// lowest byte up, and only the first `used` count. The bytes past them are
// overwritten by the next token or cut off at the end.
inline std::uint8_t* putTokenBytes(std::uint8_t* cur, std::uint64_t v, std::size_t used) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(cur, &v, sizeof v);
    } else {
        for (std::size_t i = 0; i < used; ++i)
            cur[i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
    return cur + used;
}

// Writes a picture's file in one scan: each colour word gets its palette slot
// the first time the scan meets it, which gives the slots of a palette search
// from slot 0 over colours in order of first appearance, and each run is
// written as soon as it ends. The slot of a word is found through a table
// indexed by the word itself, in constant time. The stream goes to the output
// first; the header and palette are put in front of it at the end.
class Writer {
public:
    Writer() { slotOf_.fill(kNoSlot); }

    template <class Rows>
    bool write(const Rows& rows, std::uint32_t width, std::uint32_t height,
               std::span<const ColourWord> paletteOrder) {
        palette_.clear();
        palette_.push_back(kBlackWord);
        slotOf_[kBlackWord] = 0;
        // The given order takes the first slots; the scan then finds these
        // words in the table and gives new slots to the others only.
        for (const ColourWord w : paletteOrder)
            if (slotFor(w) == kNoSlot)
                return false;
        const std::size_t pixels = std::size_t{width} * height;
        // A row's runs take at most kMaxPieceBytes a pixel, and the last
        // token store reaches kTokenStore bytes on.
        const std::size_t rowRoom = std::size_t{width} * kMaxPieceBytes + kTokenStore;
        const std::size_t room = prefixRoom(pixels, paletteOrder.size());
        out_ = {};
        out_.reserve(room + firstStreamRoom(pixels, rowRoom));

        // The write position and the base live in locals while the stream is
        // written: as members, every byte store (which may alias anything)
        // would make the compiler reload them.
        std::uint8_t* cur = out_.data() + room;
        std::uint8_t* end = out_.data() + out_.capacity();
        // Readers find the stream by searching for its first run token, so
        // it must begin with one. A first colour past index 255 (only a
        // given order puts one there) would begin it with FD: a black run
        // of no pixels goes first.
        if (width > 0 && height > 0) {
            const std::uint32_t first = slotFor(Rows::word(rows.row(0), 0));
            if (first == kNoSlot)
                return false;
            if (first > 0xFF)
                cur = putTokenBytes(cur, kOpBlackRun, 2);
        }
        for (std::uint32_t y = 0; y < height && width > 0; ++y) {
            if (static_cast<std::size_t>(end - cur) < rowRoom) {
                cur = grow(cur, rowRoom);
                end = out_.data() + out_.capacity();
            }
            cur = writeRow<Rows>(rows.row(y), width, cur);
            if (cur == nullptr)
                return false;
        }
        out_.resizeForOverwrite(static_cast<std::size_t>(cur - out_.data()));
        putPrefix(width, height, room);
        return true;
    }

    ByteBuffer take() { return std::move(out_); }
    std::uint32_t colourCount() const { return static_cast<std::uint32_t>(palette_.size()); }

private:
    // Writes the runs of one row at `cur`, which has room for them, and gives
    // the position after them; nullptr when the palette overflows. Its state
    // is all in locals, which the compiler keeps in registers.
    template <class Rows>
    std::uint8_t* writeRow(const auto* row, std::uint32_t width, std::uint8_t* cur) {
        Run run{Rows::word(row, 0), 0, 0, 0};
        // A run's slot is taken when the run starts, so new colours get
        // theirs in the order the scan meets them.
        run.slot = slotFor(run.word);
        if (run.slot == kNoSlot)
            return nullptr;
        // The last pixel of a row is read apart: the faster read takes in a
        // byte of the pixel after it.
        std::uint32_t x = 1;
        while (x + 1 < width) {
            const ColourWord w = Rows::wordBeforeRowEnd(row, x);
            if (w == run.word) {
                ++x;
                // Inside a run: skip eight pixels at a time while they repeat
                // the one before them byte for byte.
                while (x + 8 < width && Rows::sameAsPrevious8(row, x))
                    x += 8;
                continue;
            }
            if (!nextRun(run, x, w, cur))
                return nullptr;
            ++x;
        }
        if (x < width) {
            const ColourWord w = Rows::word(row, x);
            if (w != run.word && !nextRun(run, x, w, cur))
                return nullptr;
        }
        return putRun(cur, run.slot, width - run.start, true, run.baseHigh);
    }

    // The run being scanned: its word and slot, the column it started at, and
    // the high byte of the base (the decoder resets the base after each row).
    struct Run {
        ColourWord word;
        std::uint32_t slot;
        std::uint32_t start;
        std::uint32_t baseHigh;
    };

    // Writes the run that pixel x, of word w, ends, and starts the next.
    bool nextRun(Run& run, std::uint32_t x, ColourWord w, std::uint8_t*& cur) {
        const std::uint32_t n = x - run.start;
        if (run.slot != 0 && n <= kMaxRunLength)
            cur = putShortRun(cur, run.slot, n, run.baseHigh);
        else
            cur = putRun(cur, run.slot, n, false, run.baseHigh);
        run.word = w;
        run.start = x;
        run.slot = slotOf_[w];
        if (run.slot == kNoSlot)
            run.slot = addColour(w);
        return run.slot != kNoSlot;
    }

    // One token store writes this many bytes (putTokenBytes).
    static constexpr std::size_t kTokenStore = 8;

    // The slot of `w`, given it now when the scan meets it for the first
    // time; kNoSlot when the palette is full.
    std::uint32_t slotFor(ColourWord w) {
        const std::uint32_t s = slotOf_[w];
        return s != kNoSlot ? s : addColour(w);
    }

    // Gives `w`, which the scan meets for the first time, the next slot;
    // kNoSlot when the palette is full.
    std::uint32_t addColour(ColourWord w) {
        if (palette_.size() == kMaxColourCount)
            return kNoSlot;
        const auto next = static_cast<std::uint16_t>(palette_.size());
        slotOf_[w] = next;
        palette_.push_back(w);
        return next;
    }

    // Room for at least `bytes` past `cur`, which may move: gives `cur`
    // again. What was written so far stays; nothing new is zeroed.
    std::uint8_t* grow(std::uint8_t* cur, std::size_t bytes) {
        const std::size_t used = static_cast<std::size_t>(cur - out_.data());
        out_.resizeForOverwrite(used);
        out_.reserve(used + bytes);
        return out_.data() + used;
    }

    // FE i n, after FD 00 hi when the slot is out of the base's reach. The
    // base is always a multiple of 256 (it starts at 0 and is only ever set
    // to a slot with its low byte cleared), so a slot is in reach when its
    // high byte is the base's, and its index byte is its low byte.
    static std::uint8_t* putShortRun(std::uint8_t* cur, std::uint32_t slot, std::uint32_t n,
                                     std::uint32_t& baseHigh) {
        const std::uint64_t run =
            kOpRun | (std::uint64_t{slot & 0xFF} << 8) | (std::uint64_t{n} << 16);
        const std::uint32_t high = slot >> 8;
        if (high == baseHigh)
            return putTokenBytes(cur, run, 3);
        baseHigh = high;
        return putTokenBytes(cur, kOpBaseOffset | (std::uint64_t{high} << 16) | run << 24, 6);
    }

    // Any run. A middle run of black is FF n; every other run, and a row's
    // last run even when black, is FE i n. Runs over 255 are split; only the
    // final piece of a row's last run takes the last-run form.
    static std::uint8_t* putRun(std::uint8_t* cur, std::uint32_t slot, std::uint32_t n,
                                bool lastOfRow, std::uint32_t& baseHigh) {
        while (n > 0) {
            const std::uint32_t piece = std::min(n, kMaxRunLength);
            n -= piece;
            if (slot == 0 && !(lastOfRow && n == 0))
                cur = putTokenBytes(cur, kOpBlackRun | (std::uint64_t{piece} << 8), 2);
            else
                cur = putShortRun(cur, slot, piece, baseHigh);
        }
        return cur;
    }

    // Header, palette and gap, right in front of the stream, which starts
    // `room` bytes into the buffer; the room they leave is dropped.
    void putPrefix(std::uint32_t width, std::uint32_t height, std::size_t room) {
        const std::size_t size = kHeaderSize + 2 * palette_.size() + kEncoderGapLength;
        out_.dropFront(room - size);
        std::uint8_t* p = out_.data();
        auto word = [&p](std::uint16_t v) {
            *p++ = static_cast<std::uint8_t>(v & 0xFF);
            *p++ = static_cast<std::uint8_t>(v >> 8);
        };
        *p++ = kMagic0;
        *p++ = kMagic1;
        *p++ = 0;
        *p++ = 0;
        word(static_cast<std::uint16_t>(width));
        word(static_cast<std::uint16_t>(height));
        word(static_cast<std::uint16_t>(palette_.size()));
        word(kEncoderGapLength);
        word(kEntryZeroWord);
        for (std::size_t i = 1; i < palette_.size(); ++i)
            word(palette_[i]);
        std::memset(p, 0, kEncoderGapLength);
    }

    std::array<std::uint16_t, 65536> slotOf_;
    std::vector<ColourWord> palette_;
    ByteBuffer out_;
};

Failure sideTooLarge(std::uint32_t width, std::uint32_t height) {
    return Failure{Error::SideTooLarge, std::to_string(width) + "x" + std::to_string(height)};
}

template <class Rows>
Result<EncodedImage> encodeRows(const Rows& rows, std::uint32_t width, std::uint32_t height,
                                std::span<const ColourWord> paletteOrder) {
    auto writer = std::make_unique<Writer>();
    if (!writer->write(rows, width, height, paletteOrder))
        return Failure{Error::TooManyColours, "more than 65535 colours"};
    EncodedImage out;
    out.colourCount = writer->colourCount();
    out.bytes = writer->take();
    return out;
}

} // namespace

Result<EncodedImage> RleEncoder::encode(const WordView& picture) {
    return encode(picture, {});
}

Result<EncodedImage> RleEncoder::encode(const Bgr24View& picture) {
    return encode(picture, {});
}

Result<EncodedImage> RleEncoder::encode(const WordView& picture,
                                        std::span<const ColourWord> paletteOrder) {
    if (picture.width > kMaxSide || picture.height > kMaxSide)
        return sideTooLarge(picture.width, picture.height);
    if ((picture.data == nullptr && picture.width > 0 && picture.height > 0) ||
        picture.stride < picture.width)
        return Error::BadPicture;
    return encodeRows(WordRows{picture}, picture.width, picture.height, paletteOrder);
}

Result<EncodedImage> RleEncoder::encode(const Bgr24View& picture,
                                        std::span<const ColourWord> paletteOrder) {
    if ((picture.data == nullptr && picture.width > 0 && picture.height > 0) ||
        picture.stride < std::size_t{picture.width} * 3)
        return Error::BadPicture;
    if (picture.width > kMaxSide || picture.height > kMaxSide)
        return sideTooLarge(picture.width, picture.height);
    return encodeRows(Bgr24Rows{picture}, picture.width, picture.height, paletteOrder);
}

} // namespace tarvo::rle
