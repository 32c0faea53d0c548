/*
 * Turns a decoded RLE picture into the layer data GIMP is given, scales it for the open dialog's
 * preview, and turns a layer's pixels and colour map into the colour words and palette order the
 * encoder takes. editorPicture builds an indexed picture first and falls back to fillRgba when the
 * palette or the colours found outgrow the colour map. fillRgba clears the colour map and resizes
 * the pixels, so a half-built indexed result is replaced whole.
 */
#include "gimp_picture.h"

#include "colour_words.h"
#include "rle_stream.h"
#include "save_pipeline.h"

#include <array>

namespace tarvo::gimp {

namespace {

// Marks a colour word that has no colour map entry yet.
constexpr std::int32_t kNoIndex = -1;

void putColour(std::vector<std::uint8_t>& out, ColourWord w) {
    const Rgb c = expandColourWord(w);
    out.push_back(c.red);
    out.push_back(c.green);
    out.push_back(c.blue);
}

// The picture as RGB with alpha.
void fillRgba(EditorPicture& out, const rle::Raster& words) {
    out.indexed = false;
    out.colourMap.clear();
    out.pixels.resize(words.size() * 4);
    std::uint8_t* p = out.pixels.data();
    for (const ColourWord w : words) {
        const Rgb c = expandColourWord(w);
        *p++ = c.red;
        *p++ = c.green;
        *p++ = c.blue;
        *p++ = w == rle::kBlackWord ? 0 : 255;
    }
}

} // namespace

EditorPicture editorPicture(const rle::DecodedImage& image,
                            std::span<const std::uint8_t> fileBytes) {
    EditorPicture out;
    out.width = image.width;
    out.height = image.height;
    if (image.colourCount > kMaxColourMap) {
        fillRgba(out, image.pixels);
        return out;
    }
    // The palette as the decoder reads it: entries cut off by the end of the
    // file are black.
    const rle::detail::ByteReader in(fileBytes);
    // One slot for each of the 65536 colour words, holding the first colour map index of that
    // colour.
    std::array<std::int32_t, 65536> indexOf;
    indexOf.fill(kNoIndex);
    // Entry 0 is black whatever the file holds there, which is why the loop starts at 1 and never
    // reads the file's first palette word.
    indexOf[rle::kBlackWord] = 0;
    putColour(out.colourMap, rle::kBlackWord);
    for (std::uint32_t i = 1; i < image.colourCount; ++i) {
        const ColourWord w = in.word(rle::kHeaderSize + 2 * std::uint64_t{i});
        putColour(out.colourMap, w);
        // Only the first entry of a repeated colour is recorded, so every pixel of that colour
        // takes the lowest index.
        if (indexOf[w] == kNoIndex)
            indexOf[w] = static_cast<std::int32_t>(i);
    }
    // A count of 0 still leaves the black entry, so the next free index is 1; with a count of 3, a
    // new colour gets index 3.
    std::uint32_t entries = image.colourCount == 0 ? 1 : image.colourCount;

    out.indexed = true;
    out.pixels.resize(image.pixels.size() * 2);
    std::uint8_t* p = out.pixels.data();
    for (const ColourWord w : image.pixels) {
        std::int32_t index = indexOf[w];
        if (index == kNoIndex) {
            // A 257th entry would need index 256, which fits neither the index byte nor GIMP's
            // colour map.
            if (entries == kMaxColourMap) {
                fillRgba(out, image.pixels);
                return out;
            }
            index = static_cast<std::int32_t>(entries++);
            indexOf[w] = index;
            putColour(out.colourMap, w);
        }
        *p++ = static_cast<std::uint8_t>(index);
        *p++ = w == rle::kBlackWord ? 0 : 255;
    }
    return out;
}

rle::Thumbnail previewPicture(const rle::DecodedImage& image, std::uint32_t limit) {
    const rle::ThumbnailSize size = rle::thumbnailSize(image.width, image.height, limit);
    if (size.width == 0 || size.height == 0)
        return rle::Thumbnail{size.width, size.height, 4, {}};
    rle::AreaScaler scaler(image.width, image.height, size, 4);
    const std::span<const ColourWord> words(image.pixels.data(), image.pixels.size());
    // Equal neighbours go to the scaler as one run; the loop does not stop at row ends, so a run
    // may span rows.
    for (std::size_t i = 0; i < words.size();) {
        std::size_t n = 1;
        while (i + n < words.size() && words[i + n] == words[i])
            ++n;
        const Rgb c = expandColourWord(words[i]);
        const std::uint8_t colour[4] = {
            c.red, c.green, c.blue,
            static_cast<std::uint8_t>(words[i] == rle::kBlackWord ? 0 : 255)};
        scaler.addRun(colour, n);
        i += n;
    }
    const std::uint8_t white[4] = {255, 255, 255, 255};
    return scaler.finish(white);
}

rle::Result<rle::Raster> wordsOfPixels(const std::uint8_t* rgba, std::uint32_t width,
                                       std::uint32_t height, std::size_t stride) {
    auto prepared =
        rle::preparePicture(rle::Rgba32View{width, height, rgba, stride, rle::ChannelOrder::Rgba});
    if (!prepared)
        return prepared.failure();
    return std::move(prepared.value().words);
}

std::vector<ColourWord> paletteOrder(std::span<const std::uint8_t> colourMap) {
    std::vector<ColourWord> order;
    order.reserve(colourMap.size() / 3);
    // A trailing one or two bytes that do not make a whole colour are ignored.
    for (std::size_t i = 0; i + 2 < colourMap.size(); i += 3)
        order.push_back(packColourWord(colourMap[i], colourMap[i + 1], colourMap[i + 2]));
    return order;
}

} // namespace tarvo::gimp
