#include "png_writer.h"

#include <png.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>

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

// The PNG of `picture` into `file`; false with state.message on failure.
// Nothing here has a destructor, so that the jump out of libpng skips none.
bool encode(std::FILE* file, const rle::Thumbnail& picture, ErrorState& state) {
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
    png_init_io(png, file);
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
    struct stat sa;
    struct stat sb;
    return ::stat(a, &sa) == 0 && ::stat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

std::optional<std::string> writePngInPlace(const char* path, const rle::Thumbnail& picture,
                                           const char* source) {
    if (picture.width == 0 || picture.height == 0 ||
        picture.pixels.size() < std::size_t{picture.width} * picture.height *
                                    static_cast<std::size_t>(picture.channels))
        return std::string("the picture has no pixels");
    // An existing file (or one a link names) is opened as it is; only a name
    // that is missing is created, with O_EXCL, which never follows a link: a
    // dangling one fails there instead of creating its target.
    bool created = false;
    int fd = ::open(path, O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0 && errno == ENOENT) {
        fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
        created = fd >= 0;
        struct stat link;
        if (fd < 0 && errno == EEXIST && ::lstat(path, &link) == 0 && S_ISLNK(link.st_mode))
            return std::string("not writing through dangling symlink");
    }
    if (fd < 0)
        return std::string(std::strerror(errno));
    // The file opened is the one compared, so that no name swapped in
    // meanwhile makes the picture its own thumbnail.
    struct stat opened;
    struct stat input;
    if (source && ::fstat(fd, &opened) == 0 && ::stat(source, &input) == 0 &&
        opened.st_dev == input.st_dev && opened.st_ino == input.st_ino) {
        ::close(fd);
        return std::string(kWouldReplaceItsPicture);
    }
    const bool regular = ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode);
    if (regular && ::ftruncate(fd, 0) != 0) {
        const int error = errno;
        ::close(fd);
        return std::string(std::strerror(error));
    }
    std::FILE* file = ::fdopen(fd, "wb");
    if (!file) {
        const int error = errno;
        ::close(fd);
        if (created)
            ::unlink(path);
        return std::string(std::strerror(error));
    }
    ErrorState state;
    std::string why;
    errno = 0;
    if (!encode(file, picture, state))
        why = std::ferror(file) && errno != 0 ? std::strerror(errno) : state.message;
    else if (std::fflush(file) != 0)
        why = std::strerror(errno);
    // A second descriptor of the file outlives fclose, whose last flush of
    // stdio's buffer may still write: the file is emptied after it.
    const int kept = why.empty() || created || !regular ? -1 : ::dup(fd);
    if (std::fclose(file) != 0 && why.empty())
        why = std::strerror(errno);
    // No half-written picture is left for a cache to keep: a file this call
    // made goes, one it was given is emptied (its holder sees the failure in
    // our exit status either way).
    if (!why.empty() && !created && regular &&
        (kept >= 0 ? ::ftruncate(kept, 0) : ::truncate(path, 0)) != 0)
        why += " (and the partial file could not be emptied)";
    if (kept >= 0)
        ::close(kept);
    if (why.empty())
        return std::nullopt;
    if (created)
        ::unlink(path);
    return why;
}

} // namespace tarvo::thumbnail
