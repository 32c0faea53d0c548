#include "png_writer.h"

#include "safe_file.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <vector>

namespace tarvo::thumbnail {

namespace {

// libpng reports errors by calling this, which must not return: it keeps
// the message and jumps back into encode().
struct ErrorState {
    std::jmp_buf jump;
    char message[256] = {};
};

[[noreturn]] void onError(png_structp png, png_const_charp message) {
    auto* state = static_cast<ErrorState*>(png_get_error_ptr(png));
    std::snprintf(state->message, sizeof state->message, "%s", message);
    std::longjmp(state->jump, 1);
}

void onWarning(png_structp, png_const_charp) {
}

// The PNG is made in memory and then written by the shared safe-file
// writer, which keeps the link and failure rules of every other save.
void appendBytes(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

void noFlush(png_structp) {
}

// The PNG of `picture` appended to `out`; false with state.message on
// failure. Nothing here but `out` has a destructor, and it outlives the jump
// out of libpng.
bool encode(std::vector<std::uint8_t>& out, const rle::Thumbnail& picture, ErrorState& state) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, onError, onWarning);
    if (!png) {
        std::snprintf(state.message, sizeof state.message, "out of memory");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(state.jump)) {
        if (!state.message[0])
            std::snprintf(state.message, sizeof state.message, "out of memory");
        png_destroy_write_struct(&png, info ? &info : nullptr);
        return false;
    }
    png_set_write_fn(png, &out, appendBytes, noFlush);
    png_set_IHDR(png, info, picture.width, picture.height, 8,
                 picture.channels == 4 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // A thumbnail is written for every file a folder shows: on a detailed
    // 256 x 192 one, zlib's fastest level took half the time of its default
    // level for a file a fifth larger. One filter for every row instead of
    // libpng's choice among all five per row: 30% fewer instructions for the
    // whole thumbnailer on 1024 x 768 screenshots and wallpapers, files within
    // 1% of the size.
    png_set_compression_level(png, 1);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    png_write_info(png, info);
    const std::size_t stride =
        std::size_t{picture.width} * static_cast<std::size_t>(picture.channels);
    for (std::uint32_t y = 0; y < picture.height; ++y)
        png_write_row(png, picture.pixels.data() + y * stride);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

} // namespace

bool isSameFile(const char* a, const char* b) {
    return files::isSameFile(a, b);
}

std::optional<std::string> writePngInPlace(const char* path, const rle::Thumbnail& picture,
                                           const char* source) {
    if (picture.width == 0 || picture.height == 0 ||
        picture.pixels.size() < std::size_t{picture.width} * picture.height *
                                    static_cast<std::size_t>(picture.channels))
        return std::string("the picture has no pixels");
    std::vector<std::uint8_t> png;
    ErrorState state;
    if (!encode(png, picture, state))
        return std::string(state.message);
    const auto failure = files::writeFile(path, png,
                                          {.mode = files::WriteMode::InPlace,
                                           .durability = files::Durability::WhenReplacing,
                                           .notOnto = source});
    if (!failure)
        return std::nullopt;
    if (failure->problem == files::WriteProblem::OntoInput)
        return std::string(kWouldReplaceItsPicture);
    return failure->message;
}

} // namespace tarvo::thumbnail
