#include "colour_reducer.h"

#include "colour_words.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace tarvo::rle {

namespace {

constexpr std::size_t kWords = 65536;

// Display channels of a word: each 5- or 6-bit channel shifted up, the low
// bits zero, as the file is shown.
struct Colour {
    int r, g, b;
};

Colour displayOf(ColourWord w) {
    const Rgb c = expandColourWord(w);
    return {c.red, c.green, c.blue};
}

int distance2(const Colour& a, const Colour& b) {
    const int dr = a.r - b.r;
    const int dg = a.g - b.g;
    const int db = a.b - b.b;
    return dr * dr + dg * dg + db * db;
}

// Pixels of each word besides black.
std::vector<std::uint64_t> histogram(std::span<const ColourWord> words) {
    std::vector<std::uint64_t> counts(kWords, 0);
    for (const ColourWord w : words)
        ++counts[w];
    counts[kBlackWord] = 0;
    return counts;
}

// ---- Wu's box splitting over the 32 x 64 x 32 grid of colour words ----
//
// Cumulative moments: entry (r, g, b), each from 1, sums the cells of red
// below r, green below g and blue below b, so any box's sums take eight
// lookups. Sums are in display units, where the error is measured.
constexpr int kSideR = 33;
constexpr int kSideG = 65;
constexpr int kSideB = 33;

constexpr std::size_t at(int r, int g, int b) {
    return (static_cast<std::size_t>(r) * kSideG + static_cast<std::size_t>(g)) * kSideB +
           static_cast<std::size_t>(b);
}

struct Sums {
    std::int64_t w = 0, r = 0, g = 0, b = 0, q = 0; // pixels, channel sums, sum of squares
    Sums operator-(const Sums& o) const { return {w - o.w, r - o.r, g - o.g, b - o.b, q - o.q}; }
    Sums operator+(const Sums& o) const { return {w + o.w, r + o.r, g + o.g, b + o.b, q + o.q}; }
};

struct Moments {
    std::vector<Sums> m = std::vector<Sums>(static_cast<std::size_t>(kSideR) * kSideG * kSideB);

    explicit Moments(const std::vector<std::uint64_t>& counts) {
        for (std::size_t word = 0; word < kWords; ++word) {
            if (counts[word] == 0)
                continue;
            const auto w = static_cast<ColourWord>(word);
            const Colour c = displayOf(w);
            const auto n = static_cast<std::int64_t>(counts[word]);
            Sums& s = m[at((w >> 11) + 1, ((w >> 5) & 0x3F) + 1, (w & 0x1F) + 1)];
            s = {n, n * c.r, n * c.g, n * c.b, n * (c.r * c.r + c.g * c.g + c.b * c.b)};
        }
        for (int r = 1; r < kSideR; ++r)
            for (int g = 1; g < kSideG; ++g)
                for (int b = 1; b < kSideB; ++b)
                    m[at(r, g, b)] = m[at(r, g, b)] + m[at(r - 1, g, b)] + m[at(r, g - 1, b)] +
                                     m[at(r, g, b - 1)] - m[at(r - 1, g - 1, b)] -
                                     m[at(r - 1, g, b - 1)] - m[at(r, g - 1, b - 1)] +
                                     m[at(r - 1, g - 1, b - 1)];
    }
};

// Cells r0 < r <= r1, g0 < g <= g1, b0 < b <= b1.
struct Box {
    int lo[3] = {0, 0, 0};
    int hi[3] = {kSideR - 1, kSideG - 1, kSideB - 1};
    int cells() const { return (hi[0] - lo[0]) * (hi[1] - lo[1]) * (hi[2] - lo[2]); }
};

Sums corner(const Moments& mo, int r, int g, int b) {
    return mo.m[at(r, g, b)];
}

Sums boxSums(const Moments& mo, const Box& x) {
    const int r0 = x.lo[0], r1 = x.hi[0], g0 = x.lo[1], g1 = x.hi[1], b0 = x.lo[2], b1 = x.hi[2];
    return corner(mo, r1, g1, b1) - corner(mo, r1, g1, b0) - corner(mo, r1, g0, b1) +
           corner(mo, r1, g0, b0) - corner(mo, r0, g1, b1) + corner(mo, r0, g1, b0) +
           corner(mo, r0, g0, b1) - corner(mo, r0, g0, b0);
}

// The box's part with axis `axis` at or below `cut`.
Box lowerPart(const Box& x, int axis, int cut) {
    Box part = x;
    part.hi[axis] = cut;
    return part;
}

// The squared error of the box's pixels about their mean, times nothing:
// sum of squares minus (sum^2 / count).
double spread(const Sums& s) {
    if (s.w == 0)
        return 0;
    const double r = static_cast<double>(s.r), g = static_cast<double>(s.g),
                 b = static_cast<double>(s.b);
    return static_cast<double>(s.q) - (r * r + g * g + b * b) / static_cast<double>(s.w);
}

// (sum^2 / count) of a part: the larger the two parts' total, the smaller the
// error left after the cut.
double gain(const Sums& s) {
    const double r = static_cast<double>(s.r), g = static_cast<double>(s.g),
                 b = static_cast<double>(s.b);
    return (r * r + g * g + b * b) / static_cast<double>(s.w);
}

// Splits `box` where the two parts leave the least error; false when no cut
// leaves pixels on both sides.
bool split(const Moments& mo, Box& box, Box& other) {
    const Sums whole = boxSums(mo, box);
    double best = -1;
    int bestAxis = -1;
    int bestCut = -1;
    for (int axis = 0; axis < 3; ++axis) {
        for (int cut = box.lo[axis] + 1; cut < box.hi[axis]; ++cut) {
            const Sums low = boxSums(mo, lowerPart(box, axis, cut));
            const Sums high = whole - low;
            if (low.w == 0 || high.w == 0)
                continue;
            const double value = gain(low) + gain(high);
            if (value > best) {
                best = value;
                bestAxis = axis;
                bestCut = cut;
            }
        }
    }
    if (bestAxis < 0)
        return false;
    other = box;
    other.lo[bestAxis] = bestCut;
    box.hi[bestAxis] = bestCut;
    return true;
}

// The word nearest the mean of a box's pixels, never black.
ColourWord meanWord(const Sums& s) {
    const auto round = [&](std::int64_t sum, std::int64_t step, int top) {
        const std::int64_t v = (sum + s.w * step / 2) / (s.w * step);
        return static_cast<int>(std::min<std::int64_t>(v, top));
    };
    const int r5 = round(s.r, 8, 31);
    const int g6 = round(s.g, 4, 63);
    const int b5 = round(s.b, 8, 31);
    const auto word = static_cast<ColourWord>((r5 << 11) | (g6 << 5) | b5);
    if (word != kBlackWord)
        return word;
    const auto mean = [&](std::int64_t sum) {
        return static_cast<std::uint8_t>(std::min<std::int64_t>((sum + s.w / 2) / s.w, 255));
    };
    return visibleColourWord(mean(s.r), mean(s.g), mean(s.b));
}

std::vector<ColourWord> boxPalette(const std::vector<std::uint64_t>& counts,
                                   std::uint32_t maxColours) {
    const Moments mo(counts);
    std::vector<Box> boxes(1);
    std::vector<double> spreads(1, spread(boxSums(mo, boxes[0])));
    boxes.reserve(maxColours);
    spreads.reserve(maxColours);
    while (boxes.size() < maxColours) {
        // The box whose pixels vary most is split next; the first of equal
        // spread keeps the choice the same on every machine.
        const auto widest = static_cast<std::size_t>(
            std::max_element(spreads.begin(), spreads.end()) - spreads.begin());
        if (spreads[widest] <= 0)
            break;
        Box other;
        if (!split(mo, boxes[widest], other)) {
            spreads[widest] = 0;
            continue;
        }
        boxes.push_back(other);
        spreads.push_back(0);
        for (const std::size_t i : {widest, boxes.size() - 1})
            spreads[i] = boxes[i].cells() > 1 ? spread(boxSums(mo, boxes[i])) : 0;
    }
    std::vector<ColourWord> palette;
    palette.reserve(boxes.size());
    for (const Box& box : boxes) {
        const Sums s = boxSums(mo, box);
        if (s.w > 0)
            palette.push_back(meanWord(s));
    }
    return palette;
}

// ---- Nearest palette colour ----

// The palette sorted by green, the channel of finest steps: a search walks
// out from the target's green both ways and stops each way once green alone
// is farther than the best found.
class Nearest {
public:
    explicit Nearest(std::vector<ColourWord> palette) {
        std::sort(palette.begin(), palette.end());
        palette.erase(std::unique(palette.begin(), palette.end()), palette.end());
        for (const ColourWord w : palette)
            entries_.push_back({displayOf(w), w});
        std::sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
            return a.c.g != b.c.g ? a.c.g < b.c.g : a.word < b.word;
        });
    }

    std::size_t size() const { return entries_.size(); }
    ColourWord word(std::size_t i) const { return entries_[i].word; }
    const Colour& colour(std::size_t i) const { return entries_[i].c; }

    // The distance from entry i to the entry nearest it, 0 when it stands alone.
    int spacing(std::size_t i) const {
        int best = -1;
        const Colour& t = entries_[i].c;
        for (std::size_t j = i + 1; j < entries_.size(); ++j) {
            const int dg = entries_[j].c.g - t.g;
            if (best >= 0 && dg * dg > best)
                break;
            const int d = distance2(entries_[j].c, t);
            if (best < 0 || d < best)
                best = d;
        }
        for (std::size_t j = i; j-- > 0;) {
            const int dg = t.g - entries_[j].c.g;
            if (best >= 0 && dg * dg > best)
                break;
            const int d = distance2(entries_[j].c, t);
            if (best < 0 || d < best)
                best = d;
        }
        // The whole square root, by integers: the same on every machine.
        int root = 0;
        while (best > 0 && (root + 1) * (root + 1) <= best)
            ++root;
        return root;
    }

    // The entry nearest `t`; of equal distance, the first in green order.
    std::size_t find(const Colour& t) const {
        const auto start = static_cast<std::size_t>(
            std::lower_bound(entries_.begin(), entries_.end(), t.g,
                             [](const Entry& e, int g) { return e.c.g < g; }) -
            entries_.begin());
        std::size_t best = start < entries_.size() ? start : entries_.size() - 1;
        int bestDistance = distance2(entries_[best].c, t);
        for (std::size_t i = start; i < entries_.size(); ++i) {
            const int dg = entries_[i].c.g - t.g;
            if (dg * dg > bestDistance)
                break;
            const int d = distance2(entries_[i].c, t);
            if (d < bestDistance || (d == bestDistance && i < best)) {
                best = i;
                bestDistance = d;
            }
        }
        for (std::size_t i = start; i-- > 0;) {
            const int dg = t.g - entries_[i].c.g;
            if (dg * dg > bestDistance)
                break;
            const int d = distance2(entries_[i].c, t);
            if (d < bestDistance || (d == bestDistance && i < best)) {
                best = i;
                bestDistance = d;
            }
        }
        return best;
    }

private:
    struct Entry {
        Colour c;
        ColourWord word;
    };
    std::vector<Entry> entries_;
};

// Rounds of moving each palette colour to the mean of the colours nearest
// it (k-means over the histogram). A few rounds take most of the gain.
constexpr int kRefineRounds = 4;

std::vector<ColourWord> refine(std::vector<ColourWord> palette,
                               const std::vector<std::uint64_t>& counts) {
    std::vector<ColourWord> present;
    for (std::size_t word = 1; word < kWords; ++word)
        if (counts[word] != 0)
            present.push_back(static_cast<ColourWord>(word));
    for (int round = 0; round < kRefineRounds; ++round) {
        const Nearest nearest(palette);
        std::vector<Sums> sums(nearest.size());
        for (const ColourWord w : present) {
            const Colour c = displayOf(w);
            Sums& s = sums[nearest.find(c)];
            const auto n = static_cast<std::int64_t>(counts[w]);
            s.w += n;
            s.r += n * c.r;
            s.g += n * c.g;
            s.b += n * c.b;
        }
        std::vector<ColourWord> next;
        next.reserve(sums.size());
        for (std::size_t i = 0; i < sums.size(); ++i)
            next.push_back(sums[i].w > 0 ? meanWord(sums[i]) : nearest.word(i));
        palette = std::move(next);
    }
    return palette;
}

// ---- Mapping ----

void mapNearest(std::span<ColourWord> words, const Nearest& nearest,
                const std::vector<std::uint64_t>& counts) {
    std::vector<ColourWord> to(kWords, kBlackWord);
    for (std::size_t word = 1; word < kWords; ++word)
        if (counts[word] != 0)
            to[word] = nearest.word(nearest.find(displayOf(static_cast<ColourWord>(word))));
    for (ColourWord& w : words)
        w = to[w];
}

// Floyd-Steinberg: each pixel's error (target less the colour it got) goes
// 7/16 to the next pixel of its row, 3/16, 5/16 and 1/16 to the three below,
// rows taken left to right and right to left in turn. Black pixels take no
// colour and pass no error on. The nearest colour is looked up by the target
// cut to 6 bits a channel (finer than any word's steps), each cell's answer
// being the entry nearest its centre, so it does not matter which pixel
// asks first.
//
// Three things keep the dither from adding more noise than it takes away:
// - The error a pixel takes on, in each channel, is held within
//   kErrorLimit sixteenths of the distance from the palette colour nearest
//   the pixel's own colour to the next palette colour: enough to mix any
//   two neighbouring colours of the palette, however far apart (a fixed
//   bound left colours more than twice it apart unmixed, and a smooth
//   gradient showed flat rectangles), but no further.
// - The target stays within the palette's range in each channel (or at the
//   pixel's own colour, where that lies outside): in a direction no palette
//   colour lies in, the error would otherwise grow from pixel to pixel and,
//   cut off at the channel's ends, tint whole areas.
// - A pixel that differs from its neighbours in the original (an edge, a
//   texture) passes on less of its error, nothing from kEdgeTo on: there
//   the picture's own detail hides the steps between palette colours, and
//   the error spread over the edge only blurs it. Smooth areas, where bands
//   would show, pass on all of it.
constexpr int kErrorLimit = 12;
// Differences to the four neighbours, the three channels' summed (display
// units): below kEdgeFrom a pixel is smooth (one step of a 5-6-5 gradient
// in two channels is 8 + 4), from kEdgeTo on an edge.
constexpr int kEdgeFrom = 8;
constexpr int kEdgeTo = 32;

void mapDithered(std::span<ColourWord> words, std::uint32_t width, std::uint32_t height,
                 const Nearest& nearest) {
    constexpr std::uint16_t kUnknown = 0xFFFF;
    std::vector<std::uint16_t> cache(std::size_t{1} << 18, kUnknown);
    // Each word's error limit, found when a pixel of it is first met.
    constexpr int kNoLimit = -1;
    std::vector<int> limits(kWords, kNoLimit);
    std::vector<int> spacing(nearest.size());
    for (std::size_t i = 0; i < nearest.size(); ++i)
        spacing[i] = nearest.spacing(i) * kErrorLimit / 16;
    int lowest[3] = {255, 255, 255};
    int highest[3] = {0, 0, 0};
    for (std::size_t i = 0; i < nearest.size(); ++i) {
        const Colour& p = nearest.colour(i);
        const int v[3] = {p.r, p.g, p.b};
        for (std::size_t ch = 0; ch < 3; ++ch) {
            lowest[ch] = std::min(lowest[ch], v[ch]);
            highest[ch] = std::max(highest[ch], v[ch]);
        }
    }
    // Errors in sixteenths, one pixel of margin on either side.
    const std::size_t span = std::size_t{width} + 2;
    std::vector<std::array<int, 3>> here(span), below(span);
    // The original words of the row above and of this row: `words` is
    // overwritten as the rows are mapped.
    std::vector<ColourWord> above(width), current(width);
    for (std::uint32_t y = 0; y < height; ++y) {
        std::fill(below.begin(), below.end(), std::array<int, 3>{0, 0, 0});
        const bool forward = y % 2 == 0;
        ColourWord* row = words.data() + std::size_t{y} * width;
        const ColourWord* next = y + 1 < height ? row + width : nullptr;
        std::copy(row, row + width, current.begin());
        for (std::uint32_t i = 0; i < width; ++i) {
            const std::uint32_t x = forward ? i : width - 1 - i;
            const std::size_t e = std::size_t{x} + 1;
            const ColourWord own = current[x];
            if (own == kBlackWord)
                continue;
            const Colour c = displayOf(own);
            int& limit = limits[own];
            if (limit == kNoLimit)
                limit = spacing[nearest.find(c)];
            int edge = 0;
            const auto differ = [&](ColourWord w) {
                const Colour o = displayOf(w);
                edge =
                    std::max(edge, std::abs(o.r - c.r) + std::abs(o.g - c.g) + std::abs(o.b - c.b));
            };
            if (x > 0)
                differ(current[x - 1]);
            if (x + 1 < width)
                differ(current[x + 1]);
            if (y > 0)
                differ(above[x]);
            if (next)
                differ(next[x]);
            // Sixteenths of the error passed on.
            const int weight = edge <= kEdgeFrom ? 16
                               : edge >= kEdgeTo
                                   ? 0
                                   : 16 - 16 * (edge - kEdgeFrom) / (kEdgeTo - kEdgeFrom);
            const auto target = [&](int value, int error, std::size_t ch) {
                const int spread = std::clamp((error + 8) >> 4, -limit, limit);
                return std::clamp(value + spread, std::min(value, lowest[ch]),
                                  std::max(value, highest[ch]));
            };
            const Colour t{target(c.r, here[e][0], 0), target(c.g, here[e][1], 1),
                           target(c.b, here[e][2], 2)};
            const std::size_t key = (static_cast<std::size_t>(t.r >> 2) << 12) |
                                    (static_cast<std::size_t>(t.g >> 2) << 6) |
                                    static_cast<std::size_t>(t.b >> 2);
            if (cache[key] == kUnknown)
                cache[key] = static_cast<std::uint16_t>(
                    nearest.find({(t.r & ~3) + 2, (t.g & ~3) + 2, (t.b & ~3) + 2}));
            const std::size_t chosen = cache[key];
            row[x] = nearest.word(chosen);
            if (weight == 0)
                continue;
            const Colour& got = nearest.colour(chosen);
            const int err[3] = {(t.r - got.r) * weight / 16, (t.g - got.g) * weight / 16,
                                (t.b - got.b) * weight / 16};
            const std::size_t ahead = forward ? e + 1 : e - 1;
            const std::size_t behind = forward ? e - 1 : e + 1;
            for (std::size_t ch = 0; ch < 3; ++ch) {
                here[ahead][ch] += err[ch] * 7;
                below[behind][ch] += err[ch] * 3;
                below[e][ch] += err[ch] * 5;
                below[ahead][ch] += err[ch];
            }
        }
        std::swap(above, current);
        std::swap(here, below);
    }
}

} // namespace

std::uint32_t countColours(const WordView& picture) {
    std::vector<bool> seen(kWords, false);
    std::uint32_t count = 0;
    for (std::uint32_t y = 0; y < picture.height; ++y) {
        const ColourWord* row = picture.data + std::size_t{y} * picture.stride;
        for (std::uint32_t x = 0; x < picture.width; ++x) {
            if (!seen[row[x]]) {
                seen[row[x]] = true;
                ++count;
            }
        }
    }
    return seen[kBlackWord] ? count - 1 : count;
}

ReduceResult reduceColours(std::span<ColourWord> words, std::uint32_t width, std::uint32_t height,
                           const ReduceOptions& options) {
    ReduceResult result;
    const std::size_t pixels = std::size_t{width} * height;
    if (words.size() < pixels)
        return result;
    words = words.first(pixels);
    const std::vector<std::uint64_t> counts = histogram(words);
    result.coloursBefore = static_cast<std::uint32_t>(
        std::count_if(counts.begin(), counts.end(), [](std::uint64_t n) { return n != 0; }));
    result.coloursAfter = result.coloursBefore;
    const std::uint32_t limit =
        std::clamp<std::uint32_t>(options.maxColours, 1, kMaxReducedColours);
    if (result.coloursBefore <= limit)
        return result;

    const Nearest nearest(refine(boxPalette(counts, limit), counts));
    if (options.dither)
        mapDithered(words, width, height, nearest);
    else
        mapNearest(words, nearest, counts);
    result.coloursAfter = countColours(WordView{width, height, words.data(), width});
    return result;
}

} // namespace tarvo::rle
