#include "smallest_encoder.h"

#include "colour_words.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace tarvo::rle {

namespace {

constexpr std::uint32_t kMaxSide = 0xFFFF;
// A single-pixel token reaches index byte + base for bytes 1 to 252; a run
// token for index bytes up to 255 (0 only with base 0, and then it is black,
// which goes as 00 or FF n instead).
constexpr std::uint32_t kLiteralReach = kOpLiteralLast;
constexpr std::uint32_t kRunReach = 0xFF;
constexpr std::uint32_t kBaseTokenBytes = 3;
// The colours that all have a one-byte index with base 0.
constexpr std::uint32_t kOneByteColours = kLiteralReach;
// Pictures up to this many pixels are sized in every palette order and the
// smallest kept; larger ones are sized in every order on a sample of their
// rows (sampleRows), and written in the order that gave the fewest bytes.
constexpr std::uint64_t kExactChoicePixels = std::uint64_t{1} << 16;
constexpr std::uint32_t kSampleShare = 64;

// The bytes of n pixels of one colour, written as 255-pixel runs and what is
// left: black as FF n and 00 (blackBytes); a colour whose index byte is a
// one-pixel token as runs and up to three such tokens (literalBytes); a
// colour reached only by runs (index byte 253 to 255) as runs (runBytes).
constexpr std::uint32_t blackBytes(std::uint32_t n) {
    return 2 * (n / 255) + std::min(n % 255, 2u);
}
constexpr std::uint32_t literalBytes(std::uint32_t n) {
    return 3 * (n / 255) + std::min(n % 255, 3u);
}
constexpr std::uint32_t runBytes(std::uint32_t n) {
    return 3 * ((n + 254) / 255);
}

// A row segment of equal colour words, at most one row long.
struct Stretch {
    ColourWord word;
    std::uint16_t length; // 1 to 65535: a row is at most that wide
};

// The picture as stretches, row by row, and what the palette orders need.
struct Census {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<Stretch> stretches;
    // height + 1 entries: row y is stretches [rowFirst[y], rowFirst[y + 1]).
    std::vector<std::uint32_t> rowFirst;
    // The colours besides black, as the scan meets them.
    std::vector<ColourWord> scanOrder;
    // Of each word: its pixels, and the sum of their rows (side by side, in
    // one cache line).
    struct Stats {
        std::uint64_t count = 0;
        std::uint64_t rowSum = 0;
    };
    std::vector<Stats> stats;
};

Census takeCensus(const WordView& p) {
    Census c;
    c.width = p.width;
    c.height = p.height;
    c.stats.assign(65536, {});
    c.rowFirst.reserve(std::size_t{p.height} + 1);
    for (std::uint32_t y = 0; y < p.height; ++y) {
        c.rowFirst.push_back(static_cast<std::uint32_t>(c.stretches.size()));
        const ColourWord* row = p.data + y * p.stride;
        std::uint32_t x = 0;
        while (x < p.width) {
            const ColourWord w = row[x];
            std::uint32_t end = x + 1;
            // Eight words at a time while they repeat the one before.
            while (end + 8 <= p.width &&
                   std::memcmp(row + end, row + end - 1, 8 * sizeof(ColourWord)) == 0)
                end += 8;
            while (end < p.width && row[end] == w)
                ++end;
            const std::uint32_t n = end - x;
            c.stretches.push_back(Stretch{w, static_cast<std::uint16_t>(n)});
            if (w != kBlackWord) {
                Census::Stats& st = c.stats[w];
                if (st.count == 0)
                    c.scanOrder.push_back(w);
                st.count += n;
                st.rowSum += std::uint64_t{n} * y;
            }
            x = end;
        }
    }
    c.rowFirst.push_back(static_cast<std::uint32_t>(c.stretches.size()));
    return c;
}

std::uint32_t luma(ColourWord w) {
    const Rgb e = expandColourWord(w);
    return 299u * e.red + 587u * e.green + 114u * e.blue;
}

// A colour's place along a Z-order curve through the colour cube: the bits of
// green, red and blue interleaved from the top, green's first (it weighs most
// in brightness), so that colours near each other in all three channels are
// near each other along the curve.
std::uint32_t cubeOrder(ColourWord w) {
    const std::uint32_t g = (w >> 5) & 0x3F;
    const std::uint32_t r = ((w >> 11) & 0x1F) << 1;
    const std::uint32_t b = (w & 0x1F) << 1;
    std::uint32_t key = 0;
    for (int bit = 5; bit >= 0; --bit)
        key = (key << 3) | (((g >> bit) & 1) << 2) | (((r >> bit) & 1) << 1) | ((b >> bit) & 1);
    return key;
}

// The colours besides black in the order their indices 1, 2, ... go.
std::vector<ColourWord> paletteInOrder(const Census& c, PaletteOrder order) {
    std::vector<ColourWord> words = c.scanOrder;
    auto byLuma = [](auto first, auto last) {
        std::stable_sort(first, last, [](ColourWord a, ColourWord b) { return luma(a) < luma(b); });
    };
    // The most frequent first, ties in scan order; the rest keep scan order.
    auto frequentFirst = [&] {
        if (words.size() <= kOneByteColours)
            return words.end();
        std::vector<ColourWord> byCount = words;
        std::stable_sort(byCount.begin(), byCount.end(), [&](ColourWord a, ColourWord b) {
            return c.stats[a].count > c.stats[b].count;
        });
        std::vector<bool> head(65536, false);
        for (std::size_t i = 0; i < kOneByteColours; ++i)
            head[byCount[i]] = true;
        std::stable_partition(words.begin(), words.end(), [&](ColourWord w) { return head[w]; });
        std::copy(byCount.begin(), byCount.begin() + kOneByteColours, words.begin());
        return words.begin() + kOneByteColours;
    };
    switch (order) {
    case PaletteOrder::FirstSeen:
        break;
    case PaletteOrder::Frequency:
        frequentFirst();
        break;
    case PaletteOrder::Luma:
        byLuma(words.begin(), words.end());
        break;
    case PaletteOrder::Rows:
        std::stable_sort(words.begin(), words.end(), [&](ColourWord a, ColourWord b) {
            const Census::Stats& x = c.stats[a];
            const Census::Stats& y = c.stats[b];
            return static_cast<double>(x.rowSum) / static_cast<double>(x.count) <
                   static_cast<double>(y.rowSum) / static_cast<double>(y.count);
        });
        break;
    case PaletteOrder::Colour:
        std::stable_sort(words.begin(), words.end(),
                         [](ColourWord a, ColourWord b) { return cubeOrder(a) < cubeOrder(b); });
        break;
    case PaletteOrder::FrequencyThenLuma:
        byLuma(frequentFirst(), words.end());
        break;
    }
    return words;
}

// Writes the pixel stream of a census in one palette order: each row's
// tokens chosen by dynamic programming over its stretches, with the base as
// the state.
//
// The state after a stretch is the fewest bytes, for every base b, that
// encode the row so far and leave b in force. Since a base token (3 bytes)
// reaches any base from the cheapest one, no base costs more than the
// cheapest plus 3: the state is held as that bound (every base not listed)
// and the few ranges of bases that cost less, in order. A colour of index v
// is reached from bases v - 252 to v - 1 with single-pixel tokens and from
// v - 255 to v - 1 with runs, so a stretch keeps only the ranges in that
// window, each plus the stretch's bytes from there; a base outside it needs
// a base token first, and then it is as good as any. Black is the same from
// every base and only adds its bytes. The row ends with the cheapest state;
// a walk back over the states gives each stretch's base and where base
// tokens go.
class StreamWriter {
public:
    StreamWriter(const Census& census, const std::vector<std::uint16_t>& indexOf)
        : c_(census), indexOf_(indexOf) {}

    // The bytes of the whole stream.
    std::uint64_t size() {
        out_ = nullptr;
        return walkRows();
    }

    // The bytes of the given rows, each on its own (no run over a row end).
    std::uint64_t size(const std::vector<std::uint32_t>& rows) {
        out_ = nullptr;
        std::uint64_t bytes = 0;
        for (const std::uint32_t y : rows)
            writeRow(y, 0, false, bytes);
        return bytes;
    }

    // Writes the whole stream into `out`, after `front` bytes left for the
    // header, palette and gap, which end right before the stream: bytes
    // before them are dropped from the front of `out`.
    void write(ByteBuffer& out, std::size_t front) {
        out_ = &out;
        // Two bytes of room for FF 00 in front of the first token.
        used_ = front + 2;
        walkRows();
        out.resizeForOverwrite(used_);
        std::uint8_t* stream = out.data() + front + 2;
        std::size_t start = front + 2;
        // Readers find the stream by its first run token: a lone black pixel
        // goes as FF 01, and FF 00, a run of no pixels, goes in front of
        // another first token (the row walk counted those bytes).
        if (used_ > start && stream[0] == kOpBlackPixel) {
            stream[0] = 1;
            stream[-1] = kOpBlackRun;
            start -= 1;
        } else if (used_ > start && stream[0] < kOpRun) {
            stream[-2] = kOpBlackRun;
            stream[-1] = 0;
            start -= 2;
        }
        out.dropFront(start - front);
    }

private:
    // A range of bases and the bytes that leave it in force, above the
    // cheapest of its state (0 to 2).
    struct Range {
        std::uint32_t lo;
        std::uint32_t hi;
        std::uint32_t bytes;
    };
    // The state after a stretch: ranges_[first, last), bases lo to hi
    // between them, the cheapest base and its bytes.
    struct State {
        std::uint32_t first;
        std::uint32_t last;
        std::uint32_t lo;
        std::uint32_t hi;
        std::uint32_t cheapestBase;
        std::uint32_t cheapest;
    };
    // A stretch of the row being written, by palette index.
    struct Piece {
        std::uint32_t index;
        std::uint32_t length;
        std::uint32_t state;  // states_ entry after it (colours only)
        std::uint32_t before; // states_ entry before it (colours only)
    };

    std::uint64_t walkRows() {
        std::uint64_t bytes = 0;
        // Pixels of the current row that the run over the last row end
        // already placed.
        std::uint32_t carried = 0;
        for (std::uint32_t y = 0; y < c_.height; ++y) {
            if (carried >= c_.width) {
                carried -= c_.width;
                continue;
            }
            carried = writeRow(y, carried, true, bytes);
        }
        return bytes;
    }

    std::uint32_t indexOf(ColourWord w) const { return indexOf_[w]; }

    // Appends a range to the state being built, joined to the one before
    // when they meet at the same bytes.
    [[gnu::always_inline]] void addRange(std::uint32_t first, std::uint32_t lo, std::uint32_t hi,
                                         std::uint32_t bytes) {
        Range* r = ranges_.data();
        if (rangeCount_ > first && r[rangeCount_ - 1].hi + 1 == lo &&
            r[rangeCount_ - 1].bytes == bytes)
            r[rangeCount_ - 1].hi = hi;
        else
            r[rangeCount_++] = Range{lo, hi, bytes};
    }

    // Appends the state after a stretch of index v (not black) that takes
    // `oneByte` bytes from bases whose index byte is a single-pixel token and
    // `runsOnly` bytes from those that reach it by runs alone; `extra` bytes
    // go before a base token in front of it.
    std::uint32_t follow(std::uint32_t from, std::uint32_t v, std::uint32_t oneByte,
                         std::uint32_t runsOnly, std::uint32_t extra) {
        const State prev = states_[from];
        const std::uint32_t lo = v > kRunReach ? v - kRunReach : 0;
        const std::uint32_t hi = v - 1;
        // Every base of the state reaches v with single-pixel tokens (the
        // common case in a picture of many colours): the same ranges, each
        // `oneByte` dearer. A base token in front would cost more than the
        // dearest of them.
        if (prev.hi <= hi && prev.lo + kLiteralReach >= v) {
            states_.push_back(State{prev.first, prev.last, prev.lo, prev.hi, prev.cheapestBase,
                                    prev.cheapest + oneByte});
            return static_cast<std::uint32_t>(states_.size() - 1);
        }
        // Bytes from here on are counted from the cheapest of `prev`.
        const std::uint32_t bound = kBaseTokenBytes + extra;
        // Bases up to runsTop reach v by runs only.
        const bool hasRunsOnly = v > kLiteralReach;
        const std::uint32_t runsTop = hasRunsOnly ? v - kLiteralReach - 1 : 0;
        const auto first = static_cast<std::uint32_t>(rangeCount_);
        // Room for what follows: each range of `prev` and each gap between
        // them gives at most two.
        const std::size_t most = rangeCount_ + 4 * std::size_t{prev.last - prev.first} + 4;
        if (ranges_.size() < most)
            ranges_.resize(std::max(most, 2 * ranges_.size()));
        auto addSplit = [&](std::uint32_t a, std::uint32_t b, std::uint32_t before) {
            if (hasRunsOnly && a <= runsTop) {
                const std::uint32_t top = std::min(b, runsTop);
                addRange(first, a, top, before + runsOnly);
                if (top == b)
                    return;
                a = top + 1;
            }
            addRange(first, a, b, before + oneByte);
        };
        // The cheapest the window keeps of the ranges. A base token in front
        // gives bound + oneByte at best, which stays only below that plus 3:
        // then every base of the window the ranges leave out is filled in at
        // the bound.
        std::uint32_t cheapest = UINT32_MAX;
        for (std::uint32_t i = prev.first; i < prev.last; ++i) {
            const Range r = ranges_[i];
            if (r.hi < lo || r.lo > hi)
                continue;
            const bool reachesOneByte = !hasRunsOnly || r.hi > runsTop;
            cheapest = std::min(cheapest, r.bytes + (reachesOneByte ? oneByte : runsOnly));
        }
        const bool fill = cheapest == UINT32_MAX || bound + oneByte < cheapest + kBaseTokenBytes;
        // The ranges the window keeps, each plus the stretch's bytes, and
        // when `fill` the bases between them at the bound.
        std::uint32_t next = lo;
        for (std::uint32_t i = prev.first; i < prev.last; ++i) {
            const Range r = ranges_[i];
            if (r.hi < lo)
                continue;
            if (r.lo > hi)
                break;
            const std::uint32_t a = std::max(r.lo, lo);
            if (fill && a > next)
                addSplit(next, a - 1, bound);
            const std::uint32_t b = std::min(r.hi, hi);
            addSplit(a, b, r.bytes);
            next = b + 1;
        }
        if (fill && next <= hi)
            addSplit(next, hi, bound);
        State s{first, 0, UINT32_MAX, 0, 0, UINT32_MAX};
        for (std::size_t i = first; i < rangeCount_; ++i)
            if (ranges_[i].bytes < s.cheapest) {
                s.cheapest = ranges_[i].bytes;
                s.cheapestBase = ranges_[i].lo;
            }
        // Ranges at the cheapest plus 3 or more are as dear as any base
        // after a base token: they go.
        std::size_t kept = first;
        for (std::size_t i = first; i < rangeCount_; ++i) {
            Range r = ranges_[i];
            if (r.bytes >= s.cheapest + kBaseTokenBytes)
                continue;
            r.bytes -= s.cheapest;
            s.lo = std::min(s.lo, r.lo);
            s.hi = std::max(s.hi, r.hi);
            ranges_[kept++] = r;
        }
        rangeCount_ = kept;
        s.last = static_cast<std::uint32_t>(kept);
        s.cheapest += prev.cheapest;
        states_.push_back(s);
        return static_cast<std::uint32_t>(states_.size() - 1);
    }

    bool holds(const State& s, std::uint32_t base) const {
        for (std::uint32_t i = s.first; i < s.last; ++i)
            if (ranges_[i].lo <= base && base <= ranges_[i].hi)
                return true;
        return false;
    }

    // The bytes of the pixels a run over the end of row y would take from the
    // rows after it had they been written there; `taken` receives how many.
    std::uint32_t pixelsAfterRowEnd(std::uint32_t y, ColourWord w, std::uint32_t most,
                                    std::uint32_t& taken) const {
        taken = 0;
        std::uint32_t saved = 0;
        const std::uint32_t v = indexOf(w);
        for (std::uint32_t r = y + 1; r < c_.height && taken < most; ++r) {
            const Stretch head = c_.stretches[c_.rowFirst[r]];
            if (head.word != w)
                break;
            const std::uint32_t n = std::min<std::uint32_t>(head.length, most - taken);
            taken += n;
            // What the row's first stretch takes from base 0, whole and
            // without the pixels the run takes.
            const std::uint32_t rest = head.length - n;
            if (v == 0) {
                saved += blackBytes(head.length) - blackBytes(rest);
            } else if (v <= kLiteralReach) {
                saved += literalBytes(head.length) - literalBytes(rest);
            } else if (v <= kRunReach) {
                saved += runBytes(head.length) - runBytes(rest);
            } else {
                // From base 0 at the row's start the colour needs a base token,
                // unless the colour after it needs one near it anyway.
                saved += runBytes(head.length) - runBytes(rest);
                bool sharesBase = n < head.length;
                if (n == head.length && n < c_.width) {
                    const std::uint32_t after = indexOf(c_.stretches[c_.rowFirst[r] + 1].word);
                    sharesBase =
                        after > kRunReach && (after > v ? after - v : v - after) < kLiteralReach;
                }
                if (!sharesBase)
                    saved += kBaseTokenBytes;
            }
            if (n < c_.width)
                break;
        }
        return saved;
    }

    // Row y from column `from` on: adds its bytes to `bytes`, writes it when
    // there is an output, and gives the pixels of the next row that its last
    // run placed too (0 when it stops at the row end).
    std::uint32_t writeRow(std::uint32_t y, std::uint32_t from, bool mayCross,
                           std::uint64_t& bytes) {
        pieces_.clear();
        for (std::uint32_t i = c_.rowFirst[y]; i < c_.rowFirst[y + 1]; ++i) {
            const Stretch s = c_.stretches[i];
            std::uint32_t n = s.length;
            if (from >= n) {
                from -= n;
                continue;
            }
            n -= from;
            from = 0;
            pieces_.push_back(Piece{indexOf(s.word), n, 0, 0});
        }
        rangeCount_ = 0;
        if (ranges_.empty())
            ranges_.resize(64);
        states_.clear();
        ranges_[rangeCount_++] = Range{0, 0, 0};
        states_.push_back(State{0, 1, 0, 0, 0, 0});
        std::uint32_t black = 0; // the bytes of the black stretches
        std::uint32_t state = 0;
        const std::size_t m = pieces_.size();
        // The stream's first token must be a run (FE or FF): the first stretch
        // of the picture goes as one when it can, and FF 00 goes in front of
        // a base token or a lone black pixel's 00 (which becomes FF 01).
        firstOfStream_ = y == 0;
        auto blackOf = [&](std::size_t k, std::uint32_t n) {
            return blackBytes(n) + (k == 0 && firstOfStream_ && n == 1 ? 1 : 0);
        };
        auto oneByteOf = [&](std::size_t k, std::uint32_t n) {
            return k == 0 && firstOfStream_ && n < kMaxRunLength ? runBytes(n) : literalBytes(n);
        };
        auto extraOf = [&](std::size_t k) { return k == 0 && firstOfStream_ ? 2u : 0u; };
        for (std::size_t k = 0; k + 1 < m; ++k) {
            Piece& p = pieces_[k];
            if (p.index == 0) {
                black += blackOf(k, p.length);
            } else {
                p.before = state;
                state =
                    follow(state, p.index, oneByteOf(k, p.length), runBytes(p.length), extraOf(k));
                p.state = state;
            }
        }
        // The last stretch: within the row, or as one run on over the row end
        // when that saves bytes.
        Piece& tail = pieces_[m - 1];
        std::uint32_t across = 0;
        std::uint32_t saved = 0;
        if (mayCross && tail.length < kMaxRunLength)
            saved = pixelsAfterRowEnd(y, c_.stretches[c_.rowFirst[y + 1] - 1].word,
                                      kMaxRunLength - tail.length, across);
        std::uint32_t colours = 0;
        if (tail.index == 0) {
            const std::uint32_t within = blackOf(m - 1, tail.length);
            if (across > 0 && 2 < within + saved) {
                black += 2;
            } else {
                black += within;
                across = 0;
            }
            colours = states_[state].cheapest;
        } else {
            const std::uint32_t within = follow(state, tail.index, oneByteOf(m - 1, tail.length),
                                                runBytes(tail.length), extraOf(m - 1));
            std::uint32_t chosen = within;
            if (across > 0) {
                const std::uint32_t over = follow(state, tail.index, 3, 3, extraOf(m - 1));
                if (states_[over].cheapest < states_[within].cheapest + saved)
                    chosen = over;
                else
                    across = 0;
            }
            tail.before = state;
            tail.state = chosen;
            colours = states_[chosen].cheapest;
        }
        bytes += colours + black;
        if (out_ != nullptr)
            emitRow(across);
        return across;
    }

    // Walks back from the row's cheapest end to each stretch's base, then
    // writes the tokens.
    void emitRow(std::uint32_t across) {
        const std::size_t m = pieces_.size();
        bases_.resize(m);
        setsBase_.resize(m);
        std::uint32_t base = 0;
        bool atEnd = true;
        for (std::size_t k = m; k-- > 0;) {
            const Piece& p = pieces_[k];
            if (p.index == 0)
                continue;
            if (atEnd) {
                base = states_[p.state].cheapestBase;
                atEnd = false;
            }
            bases_[k] = base;
            // Kept from the stretch before, or set by a base token in front.
            setsBase_[k] = !holds(states_[p.before], base);
            if (setsBase_[k])
                base = states_[p.before].cheapestBase;
        }
        // A row's tokens take at most 6 bytes a pixel (a base token and a
        // one-pixel run).
        ByteBuffer& out = *out_;
        out.resizeForOverwrite(used_); // what a growth keeps
        out.reserve(used_ + 6 * std::size_t{c_.width} + 8);
        std::uint8_t* cur = out.data() + used_;
        for (std::size_t k = 0; k < m; ++k) {
            const Piece& p = pieces_[k];
            const bool over = k + 1 == m && across > 0;
            if (p.index == 0) {
                if (over) {
                    *cur++ = kOpBlackRun;
                    *cur++ = static_cast<std::uint8_t>(p.length + across);
                } else {
                    cur = putBlack(cur, p.length);
                }
                continue;
            }
            if (setsBase_[k]) {
                *cur++ = kOpBaseOffset;
                *cur++ = static_cast<std::uint8_t>(bases_[k] & 0xFF);
                *cur++ = static_cast<std::uint8_t>(bases_[k] >> 8);
            }
            const auto offset = static_cast<std::uint8_t>(p.index - bases_[k]);
            if (over) {
                *cur++ = kOpRun;
                *cur++ = offset;
                *cur++ = static_cast<std::uint8_t>(p.length + across);
            } else {
                cur = putColour(cur, offset, p.length, k == 0 && firstOfStream_ && !setsBase_[k]);
            }
        }
        used_ = static_cast<std::size_t>(cur - out.data());
    }

    static std::uint8_t* putBlack(std::uint8_t* cur, std::uint32_t n) {
        for (; n >= kMaxRunLength; n -= kMaxRunLength) {
            *cur++ = kOpBlackRun;
            *cur++ = 0xFF;
        }
        if (n == 1) {
            *cur++ = kOpBlackPixel;
        } else if (n > 1) {
            *cur++ = kOpBlackRun;
            *cur++ = static_cast<std::uint8_t>(n);
        }
        return cur;
    }

    // `asRun`: a stretch shorter than a run goes as one run.
    static std::uint8_t* putColour(std::uint8_t* cur, std::uint8_t offset, std::uint32_t n,
                                   bool asRun) {
        for (; n >= kMaxRunLength; n -= kMaxRunLength, asRun = false) {
            *cur++ = kOpRun;
            *cur++ = offset;
            *cur++ = 0xFF;
        }
        if (n == 0)
            return cur;
        if (offset <= kLiteralReach && n <= 3 && !asRun) {
            for (; n > 0; --n)
                *cur++ = offset;
        } else {
            *cur++ = kOpRun;
            *cur++ = offset;
            *cur++ = static_cast<std::uint8_t>(n);
        }
        return cur;
    }

    const Census& c_;
    const std::vector<std::uint16_t>& indexOf_;
    ByteBuffer* out_ = nullptr;
    std::size_t used_ = 0;
    std::vector<Piece> pieces_;
    // The ranges of the row's states: the first rangeCount_ entries.
    std::vector<Range> ranges_;
    std::size_t rangeCount_ = 0;
    std::vector<State> states_;
    std::vector<std::uint32_t> bases_;
    std::vector<std::uint8_t> setsBase_;
    bool firstOfStream_ = false;
};

struct OrderedPalette {
    std::vector<ColourWord> words; // index 1 on
    std::vector<std::uint16_t> indexOf;
};

OrderedPalette orderPalette(const Census& c, PaletteOrder order) {
    OrderedPalette p;
    p.words = paletteInOrder(c, order);
    p.indexOf.assign(65536, 0);
    for (std::size_t i = 0; i < p.words.size(); ++i)
        p.indexOf[p.words[i]] = static_cast<std::uint16_t>(i + 1);
    return p;
}

// Writes the header, palette and gap in the `front` bytes before the stream.
void putPrefix(std::uint8_t* p, const Census& c, const std::vector<ColourWord>& palette) {
    auto word = [&p](std::uint32_t v) {
        *p++ = static_cast<std::uint8_t>(v & 0xFF);
        *p++ = static_cast<std::uint8_t>((v >> 8) & 0xFF);
    };
    *p++ = kMagic0;
    *p++ = kMagic1;
    *p++ = 0;
    *p++ = 0;
    word(c.width);
    word(c.height);
    word(static_cast<std::uint32_t>(palette.size() + 1));
    word(kEncoderGapLength);
    word(kEntryZeroWord);
    for (const ColourWord w : palette)
        word(w);
    std::memset(p, 0, kEncoderGapLength);
}

// The rows a large picture is sized on, in every palette order: about one
// row in kSampleShare, picked along the stretches rather than the rows, so
// that a row is picked the more often the more stretches it has. Rows of
// text and detail, which make most of the bytes and most of the difference
// between the orders, are sized as often as they weigh.
std::vector<std::uint32_t> sampleRows(const Census& c) {
    const std::uint64_t total = c.stretches.size();
    const std::uint64_t stride = std::max<std::uint64_t>(1, kSampleShare * total / c.height);
    std::vector<std::uint32_t> rows;
    std::uint64_t next = stride / 2;
    for (std::uint32_t y = 0; y < c.height; ++y) {
        const std::uint64_t end = c.rowFirst[y + 1];
        if (end <= next)
            continue;
        rows.push_back(y);
        while (next < end)
            next += stride;
    }
    return rows;
}

Result<EncodedImage> checked(const WordView& picture) {
    if (picture.width > kMaxSide || picture.height > kMaxSide)
        return Failure{Error::SideTooLarge,
                       std::to_string(picture.width) + "x" + std::to_string(picture.height)};
    if ((picture.data == nullptr && picture.width > 0 && picture.height > 0) ||
        picture.stride < picture.width)
        return Error::BadPicture;
    return EncodedImage{};
}

Result<EncodedImage> encodeIn(const WordView& picture, const PaletteOrder* only) {
    if (auto bad = checked(picture); !bad.ok())
        return bad;
    // An empty picture has no stream to choose: RleEncoder's file.
    if (picture.width == 0 || picture.height == 0)
        return RleEncoder::encode(picture);
    const Census census = takeCensus(picture);
    if (census.scanOrder.size() + 1 > kMaxColourCount)
        return Failure{Error::TooManyColours, "more than 65535 colours"};

    std::vector<PaletteOrder> orders;
    if (only != nullptr)
        orders.push_back(*only);
    else if (census.scanOrder.size() <= kOneByteColours)
        orders.push_back(PaletteOrder::FirstSeen); // every order gives the same bytes
    else
        orders.assign(std::begin(kPaletteOrders), std::end(kPaletteOrders));

    // Each order sized (on every row of a small picture, on a sample of the
    // rows of a large one), then the file written in the smallest.
    const bool exact = std::uint64_t{census.width} * census.height <= kExactChoicePixels;
    const std::vector<std::uint32_t> sample =
        exact || orders.size() == 1 ? std::vector<std::uint32_t>{} : sampleRows(census);
    OrderedPalette chosen;
    std::uint64_t fewest = UINT64_MAX;
    for (const PaletteOrder order : orders) {
        OrderedPalette palette = orderPalette(census, order);
        StreamWriter sizer(census, palette.indexOf);
        const std::uint64_t bytes = orders.size() == 1 ? 0
                                    : exact            ? sizer.size()
                                                       : sizer.size(sample);
        if (bytes < fewest) {
            fewest = bytes;
            chosen = std::move(palette);
        }
    }
    const std::size_t colours = chosen.words.size() + 1;
    const std::size_t front = kHeaderSize + 2 * colours + kEncoderGapLength;
    EncodedImage out;
    out.colourCount = static_cast<std::uint32_t>(colours);
    // Room for the stream of most pictures; the writer grows it by rows.
    out.bytes.reserve(front + 2 + census.stretches.size() * 2);
    StreamWriter(census, chosen.indexOf).write(out.bytes, front);
    putPrefix(out.bytes.data(), census, chosen.words);
    return out;
}

} // namespace

Result<EncodedImage> SmallestEncoder::encode(const WordView& picture) {
    return encodeIn(picture, nullptr);
}

Result<EncodedImage> SmallestEncoder::encode(const WordView& picture, PaletteOrder order) {
    return encodeIn(picture, &order);
}

Result<EncodedImage> SmallestEncoder::encode(const Bgr24View& picture) {
    if (picture.width > kMaxSide || picture.height > kMaxSide)
        return Failure{Error::SideTooLarge,
                       std::to_string(picture.width) + "x" + std::to_string(picture.height)};
    auto words = colourWords(picture);
    if (!words.ok())
        return words.failure();
    return encode(WordView{picture.width, picture.height, words->data(), picture.width});
}

} // namespace tarvo::rle
