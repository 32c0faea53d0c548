// tarvo-rle-thumbnailer: the file managers' thumbnailer, the same as
// `tarvo-rle thumbnail` and taking the same arguments, made to start in a
// few milliseconds: file managers run it once for every file a folder shows.
// It reads Tarvo RLE files with the codec alone, scales them while their
// tokens are read and writes the PNG with libpng, so that it loads no Qt
// library. Any other file is handed over to `tarvo-rle thumbnail`.
#include "png_writer.h"
#include "rle_file.h"
#include "rle_thumbnail.h"
#include "tarvo_version.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace {

constexpr const char* kProgram = "tarvo-rle-thumbnailer";
constexpr int kSuccess = 0;
constexpr int kFailure = 1;
constexpr int kUsage = 2;

void printError(const std::string& text) {
    std::fprintf(stderr, "%s: %s\n", kProgram, text.c_str());
}

int usageError(const std::string& text) {
    printError(text);
    std::fprintf(stderr, "Run '%s --help' for usage.\n", kProgram);
    return kUsage;
}

// A whole number from 1 to `max`, as the tarvo-rle options take it.
std::optional<std::uint64_t> positive(std::string_view text, std::uint64_t max) {
    std::uint64_t v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || v == 0 || v > max)
        return std::nullopt;
    return v;
}

struct Arguments {
    std::optional<std::string> size;
    std::optional<std::string> maxPixels;
    std::vector<std::string> files;
    bool help = false;
    bool version = false;
};

// The options of `tarvo-rle thumbnail`: -s N, --size N, --size=N,
// --max-pixels N, --max-pixels=N, and -- before file names.
std::optional<Arguments> parse(int argc, char** argv, std::string& error) {
    Arguments a;
    bool filesOnly = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (filesOnly || arg.size() < 2 || arg[0] != '-') {
            a.files.emplace_back(arg);
            continue;
        }
        if (arg == "--") {
            filesOnly = true;
            continue;
        }
        if (arg == "-h" || arg == "--help") {
            a.help = true;
            continue;
        }
        if (arg == "-v" || arg == "--version") {
            a.version = true;
            continue;
        }
        std::optional<std::string>* target = nullptr;
        std::string_view name = arg;
        std::optional<std::string_view> inlineValue;
        if (const auto eq = arg.find('='); arg.starts_with("--") && eq != arg.npos) {
            name = arg.substr(0, eq);
            inlineValue = arg.substr(eq + 1);
        }
        if (name == "-s" || name == "--size")
            target = &a.size;
        else if (name == "--max-pixels")
            target = &a.maxPixels;
        if (!target) {
            error =
                "Unknown option '" + std::string(arg.substr(arg.starts_with("--") ? 2 : 1)) + "'.";
            return std::nullopt;
        }
        if (inlineValue) {
            *target = std::string(*inlineValue);
        } else if (i + 1 < argc) {
            *target = argv[++i];
        } else {
            error = "Missing value after '" + std::string(arg) + "'.";
            return std::nullopt;
        }
    }
    return a;
}

// Runs `tarvo-rle thumbnail` with our arguments in this process's place:
// the one beside this program first, as installed, then the one on PATH.
int handOver(int argc, char** argv) {
    std::vector<char*> args;
    std::string command = "tarvo-rle";
    std::string thumbnail = "thumbnail";
    args.push_back(command.data());
    args.push_back(thumbnail.data());
    for (int i = 1; i < argc; ++i)
        args.push_back(argv[i]);
    args.push_back(nullptr);
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        const std::string beside = (self.parent_path() / "tarvo-rle").string();
        ::execv(beside.c_str(), args.data());
    }
    ::execvp("tarvo-rle", args.data());
    printError(std::string("cannot run tarvo-rle: ") + std::strerror(errno));
    return kFailure;
}

// True when the file's first bytes are those of a compressed file.
bool looksCompressed(const char* path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        return false;
    std::FILE* f = std::fopen(path, "rb");
    if (!f)
        return false;
    unsigned char magic[2] = {0, 0};
    const bool read = std::fread(magic, 1, 2, f) == 2;
    std::fclose(f);
    return read && magic[0] == tarvo::rle::kMagic0 && magic[1] == tarvo::rle::kMagic1;
}

int thumbnail(const std::string& in, const std::string& out, std::uint32_t side,
              std::uint64_t maxPixels, int argc, char** argv) {
    if (!looksCompressed(in.c_str()))
        return handOver(argc, argv);
    if (tarvo::thumbnail::isSameFile(in.c_str(), out.c_str())) {
        printError(in + ": " + tarvo::thumbnail::kWouldReplaceItsPicture);
        return kFailure;
    }
    // Read a window at a time, and only as much of the file as its picture
    // can use (rle::usableFileSize): a file stating a huge picture costs
    // what its thumbnail needs, not what it states.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(in.c_str(), "rb"),
                                                         &std::fclose);
    if (!file)
        return handOver(argc, argv); // tarvo-rle says why
    auto source = tarvo::rle::FileBytes::from(file.get());
    if (!source)
        return handOver(argc, argv);
    const auto thumb = tarvo::rle::decodeThumbnail(*source, source->size(), side, {maxPixels});
    if (!thumb) {
        if (thumb.error() != tarvo::rle::Error::TooLarge)
            return handOver(argc, argv);
        std::uint8_t head[tarvo::rle::kHeaderSize] = {};
        source->readAt(0, head);
        const auto header = tarvo::rle::RleDecoder::readHeader(head);
        printError(in + ": the picture is " + std::to_string(header->width) + " × " +
                   std::to_string(header->height) + " pixels, more than the limit of " +
                   std::to_string(maxPixels) + " pixels");
        return kFailure;
    }
    if (thumb->pixels.empty()) {
        printError(in + ": the picture has no pixels (" + std::to_string(thumb->width) + " × " +
                   std::to_string(thumb->height) + ")");
        return kFailure;
    }
    if (const auto why =
            tarvo::thumbnail::writePngInPlace(out.c_str(), thumb.value(), in.c_str())) {
        printError("cannot write " + out + ": " + *why);
        return kFailure;
    }
    return kSuccess;
}

} // namespace

int main(int argc, char** argv) {
#ifdef SIGXFSZ
    // Over a file-size limit (ulimit -f) the signal would kill the program
    // and leave a partial PNG; ignored, the write fails with "File too
    // large", which is reported, and the partial file goes.
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    std::string error;
    const auto args = parse(argc, argv, error);
    if (!args)
        return usageError(error);
    if (args->help) {
        std::printf("Usage: %s -s SIZE [--max-pixels N] IN OUT.png\n"
                    "Writes a PNG of the picture, no larger than SIZE on either side, keeping "
                    "its aspect; smaller pictures keep their size. The same as 'tarvo-rle "
                    "thumbnail', made for file managers: Tarvo RLE files are read without Qt, "
                    "other pictures are handed to tarvo-rle.\n",
                    kProgram);
        return kSuccess;
    }
    if (args->version) {
        std::printf("%s %s\n", kProgram, TARVO_FILE_VERSION);
        return kSuccess;
    }
    if (args->files.size() != 2)
        return usageError("thumbnail takes one input and one output");
    if (!args->size)
        return usageError("-s SIZE is required");
    const auto side = positive(*args->size, 65535);
    if (!side)
        return usageError("-s needs a number from 1 to 65535");
    std::uint64_t maxPixels = tarvo::rle::DecodeLimits{}.maxPixels;
    if (args->maxPixels) {
        const auto given = positive(*args->maxPixels, UINT64_MAX);
        if (!given)
            return usageError("--max-pixels needs a positive number");
        maxPixels = *given;
    }
    try {
        return thumbnail(args->files[0], args->files[1], static_cast<std::uint32_t>(*side),
                         maxPixels, argc, argv);
    } catch (const std::bad_alloc&) {
        printError(args->files[0] + ": not enough memory for the thumbnail");
        return kFailure;
    }
}
