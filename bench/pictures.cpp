/*
 * Builds the four kinds of test picture from fixed seeds. Each generator fills a square vector of
 * colour words. flat and pixelArt draw with a splitmix64 Rng, gradient walks widePalette in order,
 * and noise samples widePalette with an Rng. makePicture hands the words to pictureFromWords,
 * which adds the BGR and RGB byte copies. Every random choice comes from an Rng seeded with a
 * constant, so a picture depends only on its kind, its side and the order of draws within its
 * generator.
 */
#include "pictures.h"

#include <algorithm>
#include <array>
#include <utility>

namespace tarvo::bench {

namespace {

// splitmix64: small, fast and the same on every platform, unlike the
// distributions of <random>.
class Rng {
public:
    explicit Rng(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        // Each call advances the state by a fixed increment, then scrambles a copy of it with two
        // xor-shift-multiply rounds and a final xor-shift, so equal seeds give equal sequences on
        // any platform.
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // Reduces by modulo, so n must be above zero; below(32) gives 0 to 31.
    std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>(next() % n); }

private:
    std::uint64_t state_;
};

// Packs a 5-6-5 word: red in bits 11 to 15, green in bits 5 to 10, blue in bits 0 to 4. Nothing is
// masked, so callers pass values already in range.
constexpr ColourWord word(std::uint8_t r5, std::uint8_t g6, std::uint8_t b5) {
    return static_cast<ColourWord>((r5 << 11) | (g6 << 5) | b5);
}

// 3000 distinct colour words along a path through the colour space, none of
// them black: neighbouring indices are neighbouring colours, as in a
// gradient's palette.
std::vector<ColourWord> widePalette() {
    std::vector<ColourWord> p;
    p.reserve(3000);
    for (std::uint32_t i = 0; i < 3000; ++i) {
        // i / 96 gives red 0 to 31 over the 3000 indices (2999 / 96 is 31). Each red level spans
        // 96 values of j, and each j names one green and blue pair.
        const auto r5 = static_cast<std::uint8_t>(i / 96);
        std::uint32_t j = i % 96;
        // On odd red levels j runs backwards. Index 95 (red 0, j 95) is followed by index 96 (red
        // 1, j 95), so only red changes, by one, at the seam.
        if (r5 % 2 == 1)
            j = 95 - j; // serpentine, so the path never jumps
        // Green takes the even values 0 to 62 and blue the values 1, 11 and 21, so blue is never
        // zero and no word is black. Each i gives a different (red, j) pair, so all 3000 words
        // differ.
        const auto g6 = static_cast<std::uint8_t>(j / 3 * 2);
        const auto b5 = static_cast<std::uint8_t>(j % 3 * 10 + 1);
        p.push_back(word(r5, g6, b5));
    }
    return p;
}

class Canvas {
public:
    Canvas(std::uint32_t side, ColourWord background)
        : side_(side), px_(std::size_t{side} * side, background) {}

    void rect(std::int64_t x0, std::int64_t y0, std::int64_t w, std::int64_t h, ColourWord c) {
        // Clips to the canvas: the far edges are capped at side_ and the near ones raised to 0. A
        // rectangle partly outside draws only what lies inside, and a zero or negative width or
        // height draws nothing.
        const std::int64_t x1 = std::min<std::int64_t>(x0 + w, side_);
        const std::int64_t y1 = std::min<std::int64_t>(y0 + h, side_);
        for (std::int64_t y = std::max<std::int64_t>(y0, 0); y < y1; ++y)
            for (std::int64_t x = std::max<std::int64_t>(x0, 0); x < x1; ++x)
                px_[static_cast<std::size_t>(y) * side_ + static_cast<std::size_t>(x)] = c;
    }
    // Draws a one-pixel border, top and left in light, then bottom and right in dark. The dark
    // edges come last, so the top-right and bottom-left corners end up dark. Swapping the colours,
    // as the text pane does, puts the dark edges top and left.
    void frame(std::int64_t x0, std::int64_t y0, std::int64_t w, std::int64_t h, ColourWord light,
               ColourWord dark) {
        rect(x0, y0, w, 1, light);
        rect(x0, y0, 1, h, light);
        rect(x0, y0 + h - 1, w, 1, dark);
        rect(x0 + w - 1, y0, 1, h, dark);
    }
    // Moves the pixels out and leaves the canvas empty, so it is the last call on a canvas.
    std::vector<ColourWord> take() { return std::move(px_); }

private:
    std::uint32_t side_;
    std::vector<ColourWord> px_;
};

// Windows of an interface, one to each 256-pixel cell: title bar, menu, a
// text pane with lines of 5x7 glyphs, a list with striped rows, buttons.
std::vector<ColourWord> flat(std::uint32_t side) {
    const ColourWord desktop = word(0, 32, 16), face = word(24, 48, 24), title = word(0, 10, 16),
                     titleText = word(31, 63, 31), light = word(31, 63, 31),
                     dark = word(10, 20, 10), window = word(31, 62, 30), text = word(2, 4, 2),
                     select = word(6, 24, 28), stripe = word(29, 58, 29), accent = word(30, 30, 4),
                     status = word(20, 40, 20);
    Rng rng(0x7A1B0C);
    // 32 glyphs of 7 rows each; every row is a 5-bit mask in which bit gx lights column gx.
    std::array<std::array<std::uint8_t, 7>, 32> glyphs{};
    for (auto& g : glyphs)
        for (auto& row : g)
            row = static_cast<std::uint8_t>(rng.below(32));

    Canvas c(side, desktop);
    // Writes words of 2 to 8 random glyphs at a 6-pixel pitch (5 columns and a blank one), with
    // one more blank cell between words. It stops before a glyph would reach x + width. The lambda
    // draws from the shared rng, so the order of calls fixes the whole picture.
    auto textLine = [&](std::int64_t x, std::int64_t y, std::int64_t width, ColourWord ink) {
        std::int64_t cx = x;
        while (cx + 6 < x + width) {
            const std::uint32_t letters = 2 + rng.below(7);
            for (std::uint32_t l = 0; l < letters && cx + 6 < x + width; ++l, cx += 6) {
                const auto& g = glyphs[rng.below(32)];
                for (int gy = 0; gy < 7; ++gy)
                    for (int gx = 0; gx < 5; ++gx)
                        if (g[gy] >> gx & 1)
                            c.rect(cx + gx, y + gy, 1, 1, ink);
            }
            cx += 6; // a space between words
        }
    };
    for (std::uint32_t cy = 0; cy < side; cy += 256) {
        for (std::uint32_t cx = 0; cx < side; cx += 256) {
            // Each 256-pixel cell holds a 240-pixel window inset by 8, which leaves 16 pixels of
            // desktop between neighbouring windows. A side of 1024 gives 4 × 4 windows.
            const std::int64_t x = cx + 8, y = cy + 8, w = 240, h = 240;
            c.rect(x, y, w, h, face);
            c.frame(x, y, w, h, light, dark);
            c.rect(x + 2, y + 2, w - 4, 18, title);
            textLine(x + 6, y + 7, 100, titleText);
            textLine(x + 4, y + 24, 120, text);
            // Text pane
            c.rect(x + 4, y + 38, 140, 160, window);
            c.frame(x + 4, y + 38, 140, 160, dark, light);
            // Lines are 12 pixels apart and continue while a line's top plus 8 stays above y +
            // 190. That gives offsets 44 to 176: twelve lines, each 60 to 129 pixels wide.
            for (std::int64_t ly = y + 44; ly + 8 < y + 190; ly += 12)
                textLine(x + 8, ly, 60 + rng.below(70), text);
            // List with a selected row
            c.rect(x + 150, y + 38, 84, 160, window);
            // Ten rows of 16 pixels fill the list from y + 39 to y + 199. Row 3 is the selected
            // one, with its own background and the light title ink; the other rows alternate
            // stripe and window.
            for (std::int64_t r = 0; r < 10; ++r) {
                const ColourWord bg = r == 3 ? select : (r % 2 ? stripe : window);
                c.rect(x + 151, y + 39 + r * 16, 82, 16, bg);
                textLine(x + 154, y + 43 + r * 16, 50, r == 3 ? titleText : text);
            }
            // Buttons and a status bar
            for (std::int64_t b = 0; b < 2; ++b) {
                // Two buttons 54 pixels apart; only the first has accent-coloured text.
                c.rect(x + 130 + b * 54, y + 204, 50, 18, face);
                c.frame(x + 130 + b * 54, y + 204, 50, 18, light, dark);
                textLine(x + 138 + b * 54, y + 209, 30, b == 0 ? accent : text);
            }
            c.rect(x + 2, y + 226, w - 4, 12, status);
            textLine(x + 6, y + 228, 80, text);
        }
    }
    return c.take();
}

// Sprites of 16x16 art pixels, mirrored left to right, from a 16-colour
// palette on a plain background, each art pixel drawn as an 8x8 block.
std::vector<ColourWord> pixelArt(std::uint32_t side) {
    constexpr std::uint32_t kScale = 8, kSprite = 16;
    std::array<ColourWord, 16> pal{};
    Rng rng(0x5A17E);
    for (std::size_t i = 0; i < pal.size(); ++i)
        pal[i] = static_cast<ColourWord>(1 + rng.below(0xFFFE));
    std::array<std::array<std::uint8_t, kSprite * kSprite>, 8> sprites{};
    for (auto& s : sprites) {
        // Each sprite has a main colour a and a second colour b, both indices 1 to 15. Index 0 is
        // the background, drawn as pal[0].
        const std::uint8_t a = static_cast<std::uint8_t>(1 + rng.below(15));
        const std::uint8_t b = static_cast<std::uint8_t>(1 + rng.below(15));
        for (std::uint32_t y = 0; y < kSprite; ++y)
            for (std::uint32_t x = 0; x < kSprite / 2; ++x) {
                // A blob: likelier to be filled towards the middle.
                const std::uint32_t d = (kSprite / 2 - 1 - x) + (y > 7 ? y - 8 : 7 - y);
                std::uint8_t v = 0;
                if (rng.below(16) > d)
                    v = rng.below(4) == 0 ? b : a;
                s[y * kSprite + x] = v;
                // The same value goes to the mirrored column 15 - x, so every sprite is symmetric
                // left to right.
                s[y * kSprite + kSprite - 1 - x] = v;
            }
    }
    // The art grid is side / 8 cells across. For the sides 256, 1024 and 4096 that is 32, 128 or
    // 512 cells, a whole number of 16-cell sprites.
    const std::uint32_t art = side / kScale;
    std::vector<std::uint8_t> idx(std::size_t{art} * art);
    for (std::uint32_t sy = 0; sy < art; sy += kSprite)
        for (std::uint32_t sx = 0; sx < art; sx += kSprite) {
            // Each 16 × 16 tile of the grid takes one of the 8 sprites at random.
            const auto& s = sprites[rng.below(8)];
            for (std::uint32_t y = 0; y < kSprite; ++y)
                for (std::uint32_t x = 0; x < kSprite; ++x)
                    idx[std::size_t{sy + y} * art + sx + x] = s[y * kSprite + x];
        }
    std::vector<ColourWord> px(std::size_t{side} * side);
    for (std::uint32_t y = 0; y < side; ++y)
        for (std::uint32_t x = 0; x < side; ++x)
            px[std::size_t{y} * side + x] = pal[idx[std::size_t{y / kScale} * art + x / kScale]];
    return px;
}

// The picture's pixels in reading order run through all 3000 colours once,
// each step blended into the next with a 4x4 ordered dither.
std::vector<ColourWord> gradient(std::uint32_t side) {
    static constexpr std::uint8_t kBayer[4][4] = {
        {0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    const auto pal = widePalette();
    const std::uint64_t n = std::uint64_t{side} * side;
    std::vector<ColourWord> px(n);
    for (std::uint32_t y = 0; y < side; ++y)
        for (std::uint32_t x = 0; x < side; ++x) {
            const std::uint64_t i = std::uint64_t{y} * side + x;
            // Position along the palette in 1/16ths of an entry.
            const std::uint64_t t = i * (pal.size() - 1) * 16 / n;
            std::uint64_t k = t / 16;
            // A pixel moves on to the next entry when the remainder exceeds its Bayer threshold.
            // With remainder 8, the 8 cells of each 4 × 4 block whose threshold is below 8 take
            // entry 1500, and the other 8 keep 1499.
            if (t % 16 > kBayer[y % 4][x % 4])
                ++k;
            px[i] = pal[std::min<std::uint64_t>(k, pal.size() - 1)];
        }
    return px;
}

std::vector<ColourWord> noise(std::uint32_t side) {
    const auto pal = widePalette();
    Rng rng(0xD1CE);
    std::vector<ColourWord> px(std::size_t{side} * side);
    for (auto& p : px)
        p = pal[rng.below(static_cast<std::uint32_t>(pal.size()))];
    return px;
}

} // namespace

const char* kindName(PictureKind kind) {
    switch (kind) {
    case PictureKind::Flat:
        return "flat";
    case PictureKind::PixelArt:
        return "pixelart";
    case PictureKind::Gradient:
        return "gradient";
    case PictureKind::Noise:
        return "noise";
    }
    // Reached only for a value outside the four named kinds.
    return "?";
}

Picture makePicture(PictureKind kind, std::uint32_t side) {
    std::vector<ColourWord> words;
    switch (kind) {
    case PictureKind::Flat:
        words = flat(side);
        break;
    case PictureKind::PixelArt:
        words = pixelArt(side);
        break;
    case PictureKind::Gradient:
        words = gradient(side);
        break;
    case PictureKind::Noise:
        words = noise(side);
        break;
    }
    return pictureFromWords(side, side, std::move(words));
}

Picture pictureFromWords(std::uint32_t width, std::uint32_t height, std::vector<ColourWord> words) {
    Picture p;
    p.width = width;
    p.height = height;
    p.words = std::move(words);
    // Both byte forms hold 3 bytes per word, filled from the same expanded colour: one in blue,
    // green, red order, the other in red, green, blue.
    p.bgr.resize(p.words.size() * 3);
    p.rgb.resize(p.words.size() * 3);
    for (std::size_t i = 0; i < p.words.size(); ++i) {
        const Rgb c = expandColourWord(p.words[i]);
        p.bgr[3 * i] = c.blue;
        p.bgr[3 * i + 1] = c.green;
        p.bgr[3 * i + 2] = c.red;
        p.rgb[3 * i] = c.red;
        p.rgb[3 * i + 1] = c.green;
        p.rgb[3 * i + 2] = c.blue;
    }
    return p;
}

std::size_t distinctColours(const Picture& p) {
    // One flag for each of the 65536 possible words, so counting takes a single pass; an empty
    // picture gives 0.
    std::vector<bool> seen(65536);
    std::size_t n = 0;
    for (ColourWord w : p.words)
        if (!seen[w]) {
            seen[w] = true;
            ++n;
        }
    return n;
}

} // namespace tarvo::bench
