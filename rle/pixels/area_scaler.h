// Scaling a picture down by area averages, fed its pixels in raster order and
// holding only the picture it makes and two of its rows of sums: the
// thumbnail of a compressed file is made this way straight from the tokens,
// without the picture's raster, and any other picture row by row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarvo::rle {

struct ThumbnailSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend constexpr bool operator==(const ThumbnailSize&, const ThumbnailSize&) = default;
};

// The size of the thumbnail of a width × height picture whose sides may not
// exceed `limit`: the picture's own size when it fits, otherwise scaled to
// fit with its aspect kept, each side rounded to the nearest pixel and never
// under one pixel, so that a thin picture keeps one pixel across.
ThumbnailSize thumbnailSize(std::uint64_t width, std::uint64_t height, std::uint32_t limit);

// A picture of 8 bits a channel, rows top first, `channels` bytes a pixel:
// 3 for red, green, blue; 4 with alpha after them (not premultiplied).
struct Thumbnail {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int channels = 3;
    std::vector<std::uint8_t> pixels;
};

// Each pixel of the target is the average of the source pixels its area
// covers, weighted by how much of each it covers: the source is laid over
// the target, pixel edges at their exact fractions. Pixels with alpha are
// averaged premultiplied, so a transparent pixel's colour counts for nothing.
//
// The source comes in raster order, as runs of one colour or as rows of
// pixels, and a target row is finished as soon as the source has passed it.
// The cost of a run is the number of target pixels it touches, not its
// length, so a long run or the fill of the pixels never added is cheap.
//
// Hand-written: the scalers of the libraries we use want the whole source
// picture in memory.
class AreaScaler {
public:
    // A source of sourceWidth × sourceHeight pixels to a target of the given
    // size, neither side larger than the source's nor 0. `channels` is 3 or 4.
    AreaScaler(std::uint32_t sourceWidth, std::uint32_t sourceHeight, ThumbnailSize target,
               int channels);

    // `count` pixels of one colour (`channels` bytes) from the next pixel
    // on, across rows; what falls past the last row is dropped.
    void addRun(const std::uint8_t* colour, std::uint64_t count);

    // `count` pixels, `channels` bytes each, from the next pixel on.
    void addPixels(const std::uint8_t* pixels, std::size_t count);

    // The source pixels added so far.
    std::uint64_t position() const { return y_ * sourceWidth_ + x_; }

    // Forgets every pixel added: the next one is the first again.
    void restart();

    // Gives every pixel not yet added the colour `rest` and returns the
    // target. The scaler is spent afterwards.
    Thumbnail finish(const std::uint8_t* rest);

private:
    using Sums = std::uint64_t;

    // Colour values as the sums take them: premultiplied when there is alpha.
    void weigh(const std::uint8_t* colour, std::uint64_t* values) const;
    // Pixels [x_, x_ + n) of the current row, all of one colour.
    void addSpan(const std::uint64_t* values, std::uint64_t n);
    // Whole rows from the current one (x_ is 0), all of one colour.
    void addRows(const std::uint64_t* values, std::uint64_t rows);
    // Moves to the next source row, finishing the target rows it leaves.
    void nextRow();
    // The target rows the current source row lands on, and their weights.
    void enterRow();
    Sums* sumsOf(std::uint64_t targetRow) { return sums_.data() + (targetRow & 1) * rowStride_; }
    void finishRow(std::uint64_t targetRow);
    void addToCells(Sums* row, std::uint64_t cell, const std::uint64_t* values,
                    std::uint64_t weight) {
        Sums* s = row + cell * static_cast<std::uint64_t>(channels_);
        for (int k = 0; k < channels_; ++k)
            s[k] += values[k] * weight;
    }

    // Source pixel x spans [x * targetWidth_, (x + 1) * targetWidth_) in
    // x units, target cell c spans [c * sourceWidth_, (c + 1) * sourceWidth_);
    // rows likewise with the heights. A target pixel's weights sum to
    // sourceWidth_ * sourceHeight_.
    std::uint64_t sourceWidth_;
    std::uint64_t sourceHeight_;
    std::uint64_t targetWidth_;
    std::uint64_t targetHeight_;
    int channels_;
    std::size_t rowStride_;

    // The next pixel: column, row, and the target cell its left edge is in.
    std::uint64_t x_ = 0;
    std::uint64_t y_ = 0;
    std::uint64_t cell_ = 0;
    // The first target row the current source row lands on, the weight it
    // gets there and the weight the next target row gets.
    std::uint64_t targetRow_ = 0;
    std::uint64_t rowWeight_ = 0;
    std::uint64_t nextRowWeight_ = 0;
    // Target rows finished so far.
    std::uint64_t finishedRows_ = 0;

    std::vector<Sums> sums_; // two target rows of sums, taken in turn
    Thumbnail out_;
};

} // namespace tarvo::rle
