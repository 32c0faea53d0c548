/*
 * Implements thumbnailSize and the streaming AreaScaler. Pixels come in through addRun or
 * addPixels, are turned into sum values by weigh, and are split into spans within a row or into
 * whole rows. Each piece is multiplied by its vertical overlap with at most two target rows (set
 * by enterRow) and its horizontal overlap with target cells, then added into two alternating rows
 * of sums. nextRow and addRows finish a target row once the source has passed its bottom edge,
 * dividing its sums into out_. finish fills what is left, and restart clears the state back to the
 * first pixel.
 */
#include "area_scaler.h"

#include <algorithm>
#include <cassert>
#include <stdexcept>

namespace tarvo::rle {

// Example with limit 100: a 1000 × 250 picture gets scale 0.1, giving 100 × 25. A 1000 × 3 picture
// gives 0.3 + 0.5, which truncates to 0 and is clamped up to 1, so it comes out 100 × 1.
ThumbnailSize thumbnailSize(std::uint64_t width, std::uint64_t height, std::uint32_t limit) {
    auto side = [limit](double v) {
        // Rounded half up.
        return static_cast<std::uint32_t>(std::clamp(v + 0.5, 1.0, static_cast<double>(limit)));
    };
    if (width <= limit && height <= limit)
        return {static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
    // Scaling by the longer side makes that side come out exactly at limit.
    const double scale = static_cast<double>(limit) / static_cast<double>(std::max(width, height));
    return {side(static_cast<double>(width) * scale), side(static_cast<double>(height) * scale)};
}

AreaScaler::AreaScaler(std::uint32_t sourceWidth, std::uint32_t sourceHeight, ThumbnailSize target,
                       int channels)
    : sourceWidth_(sourceWidth), sourceHeight_(sourceHeight), targetWidth_(target.width),
      targetHeight_(target.height), channels_(channels),
      rowStride_(std::size_t{target.width} * static_cast<std::size_t>(channels)) {
    if (target.width == 0 || target.height == 0 || target.width > sourceWidth ||
        target.height > sourceHeight || (channels != 3 && channels != 4))
        throw std::invalid_argument("AreaScaler: the target must be within the source");
    // The constructor requires the target to be no taller than the source, so a source row covers
    // at most two target rows. Two rows of sums, chosen by parity in sumsOf, are therefore enough.
    sums_.assign(2 * rowStride_, 0);
    out_.width = target.width;
    out_.height = target.height;
    out_.channels = channels;
    out_.pixels.resize(rowStride_ * target.height);
    // Sets the weights for source row 0 before the first pixel arrives.
    enterRow();
}

void AreaScaler::weigh(const std::uint8_t* colour, std::uint64_t* values) const {
    if (channels_ == 3) {
        for (int k = 0; k < 3; ++k)
            values[k] = colour[k];
        return;
    }
    // With alpha, each colour channel is multiplied by alpha (at most 255 × 255), and alpha itself
    // is summed as the fourth value.
    const std::uint64_t alpha = colour[3];
    for (int k = 0; k < 3; ++k)
        values[k] = colour[k] * alpha;
    values[3] = alpha;
}

void AreaScaler::enterRow() {
    // In units where source row y spans [y·tH, (y+1)·tH) and target row r spans [r·sH, (r+1)·sH).
    // Example with sH 5 and tH 2: row y 2 has top 4, so targetRow_ is 0, rowWeight_ is min(6, 5) −
    // 4 = 1 and nextRowWeight_ is 1.
    const std::uint64_t top = y_ * targetHeight_;
    targetRow_ = top / sourceHeight_;
    rowWeight_ = std::min(top + targetHeight_, (targetRow_ + 1) * sourceHeight_) - top;
    nextRowWeight_ = targetHeight_ - rowWeight_;
}

void AreaScaler::nextRow() {
    x_ = 0;
    cell_ = 0;
    ++y_;
    // Target rows that end at or above the new row's top have all they get.
    const std::uint64_t top = y_ * targetHeight_;
    // Continuing the example: when y_ becomes 3, top is 6, so target row 0 (bottom 5) is finished.
    // When y_ becomes 5, top is 10, so row 1 is finished.
    while (finishedRows_ < targetHeight_ && (finishedRows_ + 1) * sourceHeight_ <= top)
        finishRow(finishedRows_);
    // Past the last source row there is no row to enter.
    if (y_ < sourceHeight_)
        enterRow();
}

void AreaScaler::finishRow(std::uint64_t targetRow) {
    assert(targetRow == finishedRows_);
    Sums* sums = sumsOf(targetRow);
    std::uint8_t* out = out_.pixels.data() + targetRow * rowStride_;
    // The weights for each target pixel add up to sW·sH, so dividing by total gives the mean,
    // rounded half up.
    const std::uint64_t total = sourceWidth_ * sourceHeight_;
    for (std::size_t i = 0; i < rowStride_; i += static_cast<std::size_t>(channels_)) {
        const Sums* s = sums + i;
        if (channels_ == 3) {
            for (int k = 0; k < 3; ++k)
                out[i + k] = static_cast<std::uint8_t>((s[k] + total / 2) / total);
        } else {
            const Sums alpha = s[3];
            for (int k = 0; k < 3; ++k)
                out[i + k] = static_cast<std::uint8_t>(alpha == 0 ? 0 : (s[k] + alpha / 2) / alpha);
            out[i + 3] = static_cast<std::uint8_t>((alpha + total / 2) / total);
        }
    }
    // Zeroed so that target row targetRow + 2 can reuse the buffer.
    std::fill_n(sums, rowStride_, Sums{0});
    finishedRows_ = targetRow + 1;
}

void AreaScaler::addSpan(const std::uint64_t* values, std::uint64_t n) {
    assert(y_ < sourceHeight_ && x_ + n <= sourceWidth_);
    std::uint64_t here[4];
    std::uint64_t below[4];
    for (int k = 0; k < channels_; ++k) {
        here[k] = values[k] * rowWeight_;
        below[k] = values[k] * nextRowWeight_;
    }
    Sums* const rowHere = sumsOf(targetRow_);
    // Null when the source row lies inside a single target row.
    Sums* const rowBelow = nextRowWeight_ != 0 ? sumsOf(targetRow_ + 1) : nullptr;
    auto add = [&](std::uint64_t cell, std::uint64_t weight) {
        addToCells(rowHere, cell, here, weight);
        if (rowBelow)
            addToCells(rowBelow, cell, below, weight);
    };
    // Example with sW 5 and tW 2: x_ 0 and n 3 give from 0 and to 6. Cell 0 ends at 5 and gets
    // weight 5; cell 1 gets weight 1.
    std::uint64_t from = x_ * targetWidth_;
    const std::uint64_t to = (x_ + n) * targetWidth_;
    std::uint64_t cell = cell_;
    for (;;) {
        const std::uint64_t cellEnd = (cell + 1) * sourceWidth_;
        if (to <= cellEnd) {
            add(cell, to - from);
            // A span that ends exactly on a cell edge moves on to the next cell, so cell_ stays
            // the cell that holds the next pixel's left edge.
            if (to == cellEnd)
                ++cell;
            break;
        }
        add(cell, cellEnd - from);
        from = cellEnd;
        ++cell;
    }
    x_ += n;
    cell_ = cell;
    if (x_ == sourceWidth_)
        nextRow();
}

void AreaScaler::addRows(const std::uint64_t* values, std::uint64_t rows) {
    assert(x_ == 0 && y_ + rows <= sourceHeight_);
    const std::uint64_t top = y_ * targetHeight_;
    const std::uint64_t bottom = (y_ + rows) * targetHeight_;
    // Each target row gets the colour over the height it shares with the
    // rows, across its whole width.
    for (std::uint64_t row = targetRow_; row < targetHeight_; ++row) {
        const std::uint64_t rowTop = row * sourceHeight_;
        const std::uint64_t rowBottom = rowTop + sourceHeight_;
        if (rowTop >= bottom)
            break;
        // Over a whole row, a cell's horizontal weights add up to sW. That is why values is used
        // here without rowWeight_.
        const std::uint64_t weight =
            (std::min(bottom, rowBottom) - std::max(top, rowTop)) * sourceWidth_;
        Sums* sums = sumsOf(row);
        for (std::uint64_t cell = 0; cell < targetWidth_; ++cell)
            addToCells(sums, cell, values, weight);
        // Only rows whose bottom edge the added rows reach are finished. A row that still extends
        // below them keeps its partial sums.
        if (rowBottom <= bottom)
            finishRow(row);
    }
    y_ += rows;
    x_ = 0;
    cell_ = 0;
    if (y_ < sourceHeight_)
        enterRow();
}

void AreaScaler::addRun(const std::uint8_t* colour, std::uint64_t count) {
    std::uint64_t values[4];
    weigh(colour, values);
    // Anything beyond the last source pixel is dropped.
    count = std::min(count, sourceWidth_ * sourceHeight_ - position());
    while (count > 0) {
        // Whole rows go through addRows, whose cost depends on the target rows touched. Any part
        // of a row is added as a span.
        if (x_ == 0 && count >= sourceWidth_) {
            const std::uint64_t rows = count / sourceWidth_;
            addRows(values, rows);
            count -= rows * sourceWidth_;
            continue;
        }
        const std::uint64_t n = std::min(count, sourceWidth_ - x_);
        addSpan(values, n);
        count -= n;
    }
}

void AreaScaler::addPixels(const std::uint8_t* pixels, std::size_t count) {
    count = static_cast<std::size_t>(
        std::min<std::uint64_t>(count, sourceWidth_ * sourceHeight_ - position()));
    const auto channels = static_cast<std::size_t>(channels_);
    while (count > 0) {
        // The rest of the row, with the row's weights and sums fetched once.
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(count, sourceWidth_ - x_));
        Sums* const rowHere = sumsOf(targetRow_);
        Sums* const rowBelow = nextRowWeight_ != 0 ? sumsOf(targetRow_ + 1) : nullptr;
        std::uint64_t from = x_ * targetWidth_;
        std::uint64_t cell = cell_;
        for (std::size_t i = 0; i < n; ++i, pixels += channels) {
            std::uint64_t values[4];
            weigh(pixels, values);
            std::uint64_t here[4];
            std::uint64_t below[4];
            for (std::size_t k = 0; k < channels; ++k) {
                here[k] = values[k] * rowWeight_;
                below[k] = values[k] * nextRowWeight_;
            }
            auto add = [&](std::uint64_t c, std::uint64_t weight) {
                addToCells(rowHere, c, here, weight);
                if (rowBelow)
                    addToCells(rowBelow, c, below, weight);
            };
            // A source pixel is no wider than a target one: it lies in one
            // cell or straddles two.
            const std::uint64_t to = from + targetWidth_;
            // Because tW ≤ sW, a source pixel either fits in one cell or straddles exactly two.
            const std::uint64_t cellEnd = (cell + 1) * sourceWidth_;
            if (to <= cellEnd) {
                add(cell, targetWidth_);
                if (to == cellEnd)
                    ++cell;
            } else {
                add(cell, cellEnd - from);
                ++cell;
                add(cell, to - cellEnd);
            }
            from = to;
        }
        x_ += n;
        cell_ = cell;
        count -= n;
        if (x_ == sourceWidth_)
            nextRow();
    }
}

void AreaScaler::restart() {
    std::fill(sums_.begin(), sums_.end(), Sums{0});
    x_ = 0;
    y_ = 0;
    cell_ = 0;
    finishedRows_ = 0;
    enterRow();
}

Thumbnail AreaScaler::finish(const std::uint8_t* rest) {
    // Adds the remaining pixels, which finishes every target row. out_ is then moved out, leaving
    // the scaler unusable.
    addRun(rest, sourceWidth_ * sourceHeight_ - position());
    assert(finishedRows_ == targetHeight_);
    return std::move(out_);
}

} // namespace tarvo::rle
