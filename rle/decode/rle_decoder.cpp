#include "rle_decoder.h"
#include "display_colours.h"
#include "rle_file.h"
#include "rle_stream.h"

#include <algorithm>
#include <cstring>

namespace tarvo::rle {

namespace {

using detail::ByteReader;
using detail::PassState;

// Four copies of a colour word side by side: eight bytes that fill four
// pixels with one store.
using ColourQuad = std::uint64_t;

constexpr ColourQuad quadOf(ColourWord w) {
    return ColourQuad{w} * 0x0001000100010001ULL;
}

// The palette as a pass reads it, each entry held as a ColourQuad. Entry 0
// and the kSpare entries past the stated colours hold black. A base is stored
// clamped to the colour count (clampBase), so that an index byte plus the
// base always lands inside the table, and an index at or past the count on
// black, with no check in the token loop. `quad` also clamps, for indices
// made from an unclamped base.
class PaletteLookup {
public:
    // Entries past the stated colours that the table holds.
    static constexpr std::size_t kSpare = 257;

    explicit PaletteLookup(std::span<const ColourQuad> palette)
        : quads_(palette.data()), count_(static_cast<std::uint32_t>(palette.size() - kSpare)) {}

    std::uint32_t clampBase(std::uint32_t base) const { return std::min(base, count_); }
    // An index byte plus a clamped base.
    ColourQuad near(std::uint32_t index) const { return quads_[index]; }
    ColourQuad quad(std::uint32_t index) const { return quads_[std::min(index, count_)]; }
    ColourWord operator[](std::uint32_t index) const {
        return static_cast<ColourWord>(quad(index));
    }

private:
    const ColourQuad* quads_;
    std::uint32_t count_;
};

// What the checked pass paints with: the raster of the decode.
class RasterSink {
public:
    RasterSink(PaletteLookup palette, DecodedImage& out) : palette_(palette), out_(out) {}

    void paint(std::uint64_t y, std::uint64_t x, std::uint64_t n, std::uint32_t index) {
        std::fill_n(out_.pixels.data() + y * out_.width + x, n, palette_[index]);
    }

private:
    PaletteLookup palette_;
    DecodedImage& out_;
};

// Fills pixels [0, n) of `dst` with the colour of `c`: eight pixels with
// one pair of stores, and longer runs sixteen at a time after those. It
// writes up to fifteen pixels past n (eight when n is 0), and never more
// than kFillReach pixels. Runs are short in most pictures and of every
// length, so fixed-size stores cost less than the mispredicted branches of
// an exact fill.
constexpr std::size_t kFillReach = 264; // 8 + 16 * 16 pixels for a 255-pixel run
inline void fillGroups(ColourWord* dst, std::size_t n, ColourQuad c) {
    std::memcpy(dst, &c, sizeof c);
    std::memcpy(dst + 4, &c, sizeof c);
    for (std::size_t k = 8; k < n; k += 16) {
        std::memcpy(dst + k, &c, sizeof c);
        std::memcpy(dst + k + 4, &c, sizeof c);
        std::memcpy(dst + k + 8, &c, sizeof c);
        std::memcpy(dst + k + 12, &c, sizeof c);
    }
}

// Where paintTokens stopped.
struct TokenCursor {
    const std::uint8_t* p;
    std::size_t at;     // offset of the next pixel
    std::size_t rowEnd; // offset just past the current row
    std::uint32_t base;
};

// Paints tokens from `p` while it lies before `safeEnd`
// (so the next six bytes, a base and a run, exist) and the next pixel at or
// before `limit` (so the pixels fillGroups writes for a run fit the raster).
// A loop of its own, with its state in locals and no call, so that the
// compiler keeps all of it in registers. It goes on from `from`: the start
// of a pass ({0, width, 0}), or where it stopped at the end of the window
// before.
//
// It runs in two modes. While the base is 0 a row end changes nothing, so
// the loop neither tracks rows nor clamps indices: most tokens of a picture
// with few colours are read there, in a handful of instructions. A base
// token that sets another base switches to the second mode, which notes the
// end of the current row and returns to the first at that row end.
template <bool FirstPass>
TokenCursor paintTokens(const std::uint8_t* p, const std::uint8_t* safeEnd, std::size_t limit,
                        std::size_t width, ColourWord* raster, PaletteLookup palette,
                        const TokenCursor& from) {
    std::size_t at = from.at;
    std::size_t rowEnd = from.rowEnd;
    std::uint32_t base = from.base;
    auto fill = [raster](std::size_t to, std::size_t n, ColourQuad c) {
        if constexpr (FirstPass)
            fillGroups(raster + to, n, c);
        else
            std::fill_n(raster + to, n, static_cast<ColourWord>(c));
    };
    // The first row end after the next pixel, which the base mode left behind.
    auto catchUpRows = [&] {
        while (rowEnd <= at)
            rowEnd += width;
    };
    if (base != 0)
        goto withBase;
    for (;;) {
        // Base 0: an index byte is the palette index itself.
        while (p < safeEnd && at <= limit) {
            const std::uint8_t op = p[0];
            ColourQuad c;
            std::size_t n;
            if (op == kOpRun) {
                c = palette.near(p[1]);
                n = p[2];
                p += 3;
            } else if (op < kOpBaseOffset) {
                c = palette.near(op); // entry 0 is black
                n = 1;
                p += 1;
            } else if (op == kOpBlackRun) {
                c = quadOf(kBlackWord);
                n = p[1];
                p += 2;
            } else {
                base = palette.clampBase(static_cast<std::uint32_t>(p[1] | (p[2] << 8)));
                p += 3;
                if (base != 0) {
                    catchUpRows();
                    goto withBase;
                }
                continue;
            }
            fill(at, n, c);
            at += n;
        }
        break;

    withBase:
        // A base in force until the current row ends.
        while (p < safeEnd && at <= limit) {
            const std::uint8_t op = p[0];
            ColourQuad c;
            std::size_t n;
            if (static_cast<unsigned>(op - kOpBaseOffset) < 2) {
                // A run, or a base and the run after it (nearly always: the
                // encoder writes them in pairs) read as one token, one trip
                // round the loop, choosing between the two without a branch:
                // in pictures of many colours either follows either at random.
                const bool withBase = op == kOpBaseOffset;
                const std::uint32_t given =
                    palette.clampBase(static_cast<std::uint32_t>(p[1] | (p[2] << 8)));
                base = withBase ? given : base;
                const std::uint8_t* run = p + (withBase ? 3 : 0);
                if (run[0] != kOpRun) {
                    p += 3;
                    continue;
                }
                c = palette.near(run[1] + base);
                n = run[2];
                p = run + 3;
            } else if (op == kOpBlackRun) {
                c = quadOf(kBlackWord);
                n = p[1];
                p += 2;
            } else {
                c = op == kOpBlackPixel ? quadOf(kBlackWord) : palette.near(op + base);
                n = 1;
                p += 1;
            }
            fill(at, n, c);
            at += n;
            if (at >= rowEnd) {
                // A run goes on over the row end with its colour; the base
                // returns to 0 once a row is complete.
                base = 0;
                break;
            }
        }
        if (base != 0)
            break;
    }
    catchUpRows();
    return TokenCursor{p, at, rowEnd, base};
}

// Which loop a decode's passes begin with.
enum class Passes {
    FastLoop,    // fastPass, then CheckedPass for what it leaves: every decode
    CheckedOnly, // CheckedPass alone, for comparing the two (decodeCheckedOnly)
};

// The body of a pass, while every token's operands lie inside the buffer and
// its pixels land inside the raster: the common case, kept free of bounds
// checks. Returns where it stopped; CheckedPass goes on from there. For a
// picture under its threshold (fewer than kFillReach pixels) or of width 0, a
// pass that starts in the stream's last bytes, and always with
// Passes::CheckedOnly, it only sizes the raster and leaves the pass to
// CheckedPass.
//
// The first pass finds the raster empty. It sizes it without writing a pixel (a Raster leaves new
// words uninitialised), paints, and whitens what lies past the last pixel it placed: each pixel is
// written once, not whitened first and painted again. It may fill in fixed groups (fillGroups),
// overshooting into pixels that the next tokens paint or that it whitens when it stops. The second
// pass paints over the first one's pixels, which must stay where it does not reach, so it fills
// exactly.
template <bool FirstPass>
PassState fastPass(const ByteReader& in, PaletteLookup palette, DecodedImage& out,
                   std::size_t start, Passes passes) {
    PassState st;
    st.pos = start;
    const std::size_t width = out.width;
    const std::size_t height = out.height;
    const std::size_t pixelCount = width * height;
    // A token read in one step has up to six bytes (a base and a run) and
    // places up to kFillReach pixels: tokens read before `safeEnd` and placed
    // before `placeEnd` need no check.
    constexpr std::size_t kMaxRead = 6;
    constexpr std::size_t kMaxReach = kFillReach;
    const std::size_t size = in.size();
    if (passes == Passes::CheckedOnly || width == 0 || pixelCount < kMaxReach || size < kMaxRead ||
        start > size - kMaxRead) {
        if constexpr (FirstPass)
            out.pixels.resize(pixelCount, kWhiteWord);
        return st;
    }
    const std::size_t placeEnd = pixelCount - kMaxReach;
    if constexpr (FirstPass)
        out.pixels.resize(pixelCount); // uninitialised until painted or whitened below
    ColourWord* const raster = out.pixels.data();
    // A window at a time (the whole file when it is in memory): the loop
    // stops kMaxRead - 1 bytes before a window's end and goes on from there
    // in the next, which holds the token it stopped at whole.
    TokenCursor cur{nullptr, 0, width, 0};
    std::size_t pos = start;
    for (;;) {
        const std::span<const std::uint8_t> window = in.bytesFrom(pos, kMaxRead);
        if (window.size() < kMaxRead)
            break;
        const std::uint8_t* const safeEnd = window.data() + window.size() - (kMaxRead - 1);
        cur = paintTokens<FirstPass>(window.data(), safeEnd, placeEnd, width, raster, palette, cur);
        pos += static_cast<std::size_t>(cur.p - window.data());
        // Stopped at the limit, or at the end of the file's bytes: the
        // rest is CheckedPass's. Stopped at a window's end: the next.
        if (cur.at > placeEnd || cur.p < safeEnd || size - pos < kMaxRead)
            break;
    }
    const std::size_t at = cur.at;
    if constexpr (FirstPass)
        std::fill(raster + std::min(at, pixelCount), raster + pixelCount, kWhiteWord);
    st.pos = pos;
    st.y = cur.rowEnd / width - 1;
    st.x = at - st.y * width;
    st.base = static_cast<std::uint16_t>(cur.base);
    return st;
}

// One pass: the fast loop as far as it may go, then CheckedPass from where it
// stopped. CheckedPass takes the last bytes of every stream, the last pixels
// of every picture (the fast loop stops by kFillReach before its end) and any
// past its last row, and the whole pass of every picture under the fast
// loop's threshold (fewer than kFillReach pixels) or of width 0.
template <bool FirstPass>
PassState runPass(const ByteReader& in, PaletteLookup palette, DecodedImage& out, std::size_t start,
                  Passes passes) {
    const PassState fast = fastPass<FirstPass>(in, palette, out, start, passes);
    RasterSink sink(palette, out);
    return detail::CheckedPass(in, out.width, out.height, sink, fast).run();
}

Result<DecodedImage> decodeWith(const ByteReader& in, const DecodeLimits& limits, Passes passes) {
    const auto header = detail::readHeader(in);
    if (!header)
        return header.failure();

    DecodedImage out;
    out.width = header->width;
    out.height = header->height;
    out.colourCount = header->colourCount;
    out.gapLength = header->gapLength;

    const std::uint64_t pixelCount = std::uint64_t{out.width} * out.height;
    if (pixelCount > limits.maxPixels)
        return Failure{Error::TooLarge,
                       std::to_string(out.width) + "x" + std::to_string(out.height) + " pixels"};

    // The palette belongs to this decode alone, sized to the stated count;
    // entries cut off by the end of the file read as black.
    // Black entries past the stated ones let PaletteLookup read an index
    // past the palette without a branch.
    std::vector<ColourQuad> palette(std::size_t{out.colourCount} + PaletteLookup::kSpare,
                                    quadOf(kBlackWord));
    for (std::uint32_t i = 1; i < out.colourCount; ++i)
        palette[i] = quadOf(in.word(kHeaderSize + 2 * std::uint64_t{i}));
    const PaletteLookup lookup(palette);

    out.streamStart = detail::findStreamStart(in, header.value());

    const PassState first = runPass<true>(in, lookup, out, out.streamStart, passes);

    // A pass that ends inside a row restarts from a corrected start and
    // paints over the first one (findRestart says where, and when).
    if (const auto restart = detail::findRestart(in, header.value(), first)) {
        out.realigned = true;
        out.restartOffset = *restart;
        runPass<false>(in, lookup, out, out.restartOffset, passes);
    }
    return out;
}

} // namespace

Result<RleHeader> RleDecoder::readHeader(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < kHeaderSize || bytes[0] != kMagic0 || bytes[1] != kMagic1)
        return Error::NotCompressed;
    const ByteReader in(bytes);
    return RleHeader{in.word(4), in.word(6), in.word(8), in.word(10)};
}

Result<DecodedImage> RleDecoder::decode(std::span<const std::uint8_t> bytes) const {
    return decodeWith(ByteReader(usableBytes(bytes)), limits_, Passes::FastLoop);
}

Result<DecodedImage> RleDecoder::decode(detail::ByteSource& source, std::uint64_t size) const {
    const ByteReader in = detail::usableReader(source, size);
    auto decoded = decodeWith(in, limits_, Passes::FastLoop);
    if (const auto failure = detail::readFailure(in, source))
        return *failure;
    return decoded;
}

Result<DecodedImage> RleDecoder::decodeFile(const std::filesystem::path& path) const {
    auto bytes = readWholeFile(path);
    if (!bytes)
        return bytes.failure();
    return decode(bytes.value());
}

Result<DecodedImage> detail::decodeCheckedOnly(std::span<const std::uint8_t> bytes,
                                               DecodeLimits limits) {
    return decodeWith(ByteReader(usableBytes(bytes)), limits, Passes::CheckedOnly);
}

} // namespace tarvo::rle
