// tarvo-rle.exe: the converter for Windows, without Qt. `convert` and `info`
// with the Linux tool's options, messages and exit codes, reading pictures
// through the codec (Tarvo RLE) and the Windows Imaging Component (every
// other kind), writing through the codec's encoder and Windows-bitmap
// writer. Names are taken and shown in UTF-16 and UTF-8, so a name outside
// the system's code page works.
//
// What it leaves to the Linux tool: --to png, thumbnails, --json; a Windows
// bitmap converted with --to bmp is written in 24 or 32 bits, not again in
// its own depth.
#include "wic_picture.h"

#include "bitmap_writer.h"
#include "colour_reducer.h"
#include "colour_words.h"
#include "rle_encoder.h"
#include "rle_file.h"
#include "rle_format.h"
#include "rle_thumbnail.h"
#include "save_messages.h"
#include "save_pipeline.h"
#include "tarvo_version.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tarvo::wincli {

namespace {

namespace fs = std::filesystem;

// Exit codes: 0 when every file went through, 1 when any file or the setup failed, 2 for a
// malformed command line, which usageError returns.
constexpr int kSuccess = 0;
constexpr int kFailure = 1;
constexpr int kUsage = 2;

// Converts in two passes. The first call, with no buffer, asks for the byte count, and the second
// fills a string of exactly that size. Empty text returns at once, so no call is made with a zero
// length.
std::string utf8(const std::wstring& text) {
    if (text.empty())
        return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                      nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                        nullptr, nullptr);
    return out;
}

// Serialises every write to stdout and stderr, so messages from parallel conversion workers never
// interleave.
std::mutex printing;

// Writes and flushes under the lock, so each message reaches the console whole, in the order the
// calls took the lock.
void writeTo(std::FILE* stream, const std::string& text) {
    std::lock_guard lock(printing);
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

// The prefix and newline are joined before the single writeTo call, so another thread cannot split
// the line.
void printError(const std::string& text) {
    writeTo(stderr, "tarvo-rle: " + text + "\n");
}

// Prints the message and then a hint naming the command's help. For "info" it prints "Run
// 'tarvo-rle info --help' for usage."; an empty command gives "Run 'tarvo-rle --help' for usage.".
int usageError(const std::string& text, const std::string& command) {
    printError(text);
    writeTo(stderr,
            "Run 'tarvo-rle " + command + (command.empty() ? "" : " ") + "--help' for usage.\n");
    return kUsage;
}

// Parses a strictly positive decimal made only of digits, with no sign or spaces. The 19-digit cap
// keeps v below 10^19, inside the 64-bit range, so the loop cannot overflow. "007" gives 7; "",
// "0" and any 20-digit text give nullopt.
std::optional<std::uint64_t> positive(const std::wstring& text) {
    if (text.empty() || text.size() > 19)
        return std::nullopt;
    std::uint64_t v = 0;
    for (wchar_t c : text) {
        if (c < L'0' || c > L'9')
            return std::nullopt;
        v = v * 10 + static_cast<std::uint64_t>(c - L'0');
    }
    // Zero is refused here, so every caller can count on a value of at least 1.
    return v == 0 ? std::nullopt : std::optional(v);
}

// A file's identity, to tell two names of one file apart from two files.
struct FileId {
    // Volume serial number plus the file index split into two halves, as
    // GetFileInformationByHandle reports them. Together they identify one file whatever path or
    // link names it.
    DWORD volume = 0;
    DWORD high = 0;
    DWORD low = 0;
    // The defaulted comparison orders by volume, then high, then low, which lets FileId key the
    // std::map of inputs.
    auto operator<=>(const FileId&) const = default;
};

// Opens with no access rights and full sharing only to ask for the identity, so a file held open
// elsewhere still answers. FILE_FLAG_BACKUP_SEMANTICS lets a folder open too. A name that cannot
// be opened gives nullopt and so never matches an input.
std::optional<FileId> fileId(const fs::path& path) {
    HANDLE h = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    const BOOL ok = GetFileInformationByHandle(h, &info);
    // The handle is closed before the result is checked, so it is released on both paths.
    CloseHandle(h);
    if (!ok)
        return std::nullopt;
    return FileId{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}

// Turns a Windows error code into the system's text, in UTF-8. When the system has no text for the
// code, it falls back to "error " and the number.
std::string systemReason(DWORD code) {
    wchar_t* text = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                       FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring reason = text ? text : L"error " + std::to_wstring(code);
    LocalFree(text);
    // Strips the trailing line breaks, period and spaces of system messages, so the reason reads
    // well after "cannot write NAME: ".
    while (!reason.empty() && (reason.back() == L'\n' || reason.back() == L'\r' ||
                               reason.back() == L'.' || reason.back() == L' '))
        reason.pop_back();
    return utf8(reason);
}

// Writes `bytes` to `target` so that no name ever shows a partial file: a
// hidden temporary beside it, flushed to the disk when it replaces a file,
// then moved over the name. On failure the old file stays as it was and
// the temporary goes. The Windows counterpart of the Linux tool's atomic
// save; the system offers no unnamed files, so the temporary has a name.
std::optional<std::string> saveFileBytes(const fs::path& target,
                                         std::span<const std::uint8_t> bytes) {
    // A bare file name has no parent path, so the temporary goes in the current folder, which is
    // also where the target is.
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(L".");
    std::error_code ec;
    // Whether a file is being replaced decides both the flush and the move flags below. An error
    // from exists counts as not replacing.
    const bool replacing = fs::exists(target, ec);
    fs::path temporary;
    HANDLE h = INVALID_HANDLE_VALUE;
    // Tries up to 16 names. CREATE_NEW fails with ERROR_FILE_EXISTS on a taken name, and adding
    // the attempt to the tick count changes the next name; for "a.rle" in process 42 at tick 1000
    // the first try is ".a.rle.42-1000.tmp". Any other error returns at once, with no temporary to
    // remove.
    for (int attempt = 0; attempt < 16 && h == INVALID_HANDLE_VALUE; ++attempt) {
        temporary = folder / (L"." + target.filename().wstring() + L"." +
                              std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(GetTickCount64() + attempt) + L".tmp");
        // Share mode 0 keeps others from opening the temporary while it is written. The hidden
        // attribute keeps it out of ordinary listings until the move.
        h = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                        FILE_ATTRIBUTE_HIDDEN, nullptr);
        if (h == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS)
            return systemReason(GetLastError());
    }
    // Every one of the 16 names was taken.
    if (h == INVALID_HANDLE_VALUE)
        return systemReason(ERROR_FILE_EXISTS);
    // Writes in chunks of at most 1 << 24 bytes (16 MiB) because WriteFile takes a 32-bit count,
    // so 40 MiB goes out as 16, 16 and 8 MiB. The byte count a failing call reports is still added
    // before the loop stops.
    std::size_t written = 0;
    DWORD failure = 0;
    while (written < bytes.size() && failure == 0) {
        DWORD n = 0;
        const DWORD ask =
            static_cast<DWORD>(std::min<std::size_t>(bytes.size() - written, 1u << 24));
        if (!WriteFile(h, bytes.data() + written, ask, &n, nullptr))
            failure = GetLastError();
        written += n;
    }
    // Only a replacement is flushed, so the new bytes are on the disk before the old file's name
    // points at them. A new name has no old content to lose.
    if (failure == 0 && replacing && !FlushFileBuffers(h))
        failure = GetLastError();
    CloseHandle(h);
    if (failure == 0) {
        // Clears the hidden attribute so the final file is visible. Its result is not checked, and
        // the move goes ahead either way.
        SetFileAttributesW(temporary.c_str(), FILE_ATTRIBUTE_NORMAL);
        // MOVEFILE_REPLACE_EXISTING is needed to overwrite, and MOVEFILE_WRITE_THROUGH returns
        // only once the move is on disk. With flags 0 the move fails if a file appeared at the
        // target in the meantime.
        const DWORD flags = replacing ? MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH : 0;
        if (!MoveFileExW(temporary.c_str(), target.c_str(), flags))
            failure = GetLastError();
    }
    // A failure in writing, flushing or moving removes the temporary and leaves the target as it
    // was.
    if (failure != 0) {
        DeleteFileW(temporary.c_str());
        return systemReason(failure);
    }
    return std::nullopt;
}

enum class Target { Bmp, Rle };

// Built once from the command line, then only read by every worker thread.
struct Settings {
    Target target = Target::Bmp;
    // Starts at the codec's default decode limit; --max-pixels replaces it.
    std::uint64_t maxPixels = rle::DecodeLimits{}.maxPixels;
    // Set only by --colors; empty means the colours are not reduced.
    std::optional<rle::ReduceOptions> reduce;
    bool opaqueBlack = false;
    rle::EncoderChoice encoder = rle::EncoderChoice::Standard;
};

// One input's plan and outcome. Each worker touches only the Jobs whose indices it drew from the
// shared counter, so no lock guards these fields.
struct Job {
    fs::path input;
    fs::path output;
    // Set during planning, it keeps the file from being converted; set during conversion, it marks
    // the failure. Either way it makes the command exit 1.
    std::string error;
    std::string warning;
};

// Names reach the console in UTF-8, matching the output code page set in wmain.
std::string shown(const fs::path& p) {
    return utf8(p.wstring());
}

// The file bytes of one picture in the target format, or why not.
std::optional<std::string> convertBytes(const LoadedPicture& picture, const Settings& settings,
                                        rle::ByteBuffer& out, std::uint32_t& colours) {
    const std::uint32_t w = picture.width;
    const std::uint32_t h = picture.height;
    // Compressed pictures carry decoded colour words, and every other kind carries 32-bit BGRA
    // rows from WIC. Each branch below picks its writer input by this flag.
    const bool compressed = picture.kind == Kind::Compressed;
    if (settings.target == Target::Bmp) {
        bmp::BitmapPicture b;
        b.width = w;
        b.height = h;
        b.dotsPerMeterX = picture.dotsPerMeterX;
        b.dotsPerMeterY = picture.dotsPerMeterY;
        // The RLE pixels go out as a 16-bit RGB565 bitmap, two bytes a pixel, so a 100-pixel row
        // has a stride of 200.
        if (compressed) {
            b.bitsPerPixel = 16;
            b.rgb565 = true;
            b.pixels = bmp::SourcePixels::ColourWords;
            // The bitmap description points into the picture's own pixel buffer, so picture must
            // stay alive until encodeBitmap returns.
            b.data = reinterpret_cast<const std::uint8_t*>(picture.decoded.pixels.data());
            b.stride = 2 * std::size_t{w};
        } else {
            // A 32-bit Windows bitmap with alpha stays one; every other
            // picture becomes 24 bits.
            const bool keepAlpha =
                picture.kind == Kind::WindowsBitmap && picture.bitDepth == 32 && picture.hasAlpha;
            // bitDepth and hasAlpha come from WIC's pixel format info. A 32-bit bitmap without
            // transparency is still written in 24 bits.
            b.bitsPerPixel = keepAlpha ? 32 : 24;
            b.alpha = keepAlpha;
            b.pixels = bmp::SourcePixels::Argb32;
            b.data = picture.bgra.data();
            b.stride = 4 * std::size_t{w};
        }
        out = bmp::encodeBitmap(b);
        // An empty result from the encoder is reported as running out of memory.
        if (out.empty())
            return rle::errorMessage(rle::Error::OutOfMemory);
        return std::nullopt;
    }
    // Through the save pipeline, as every writer of the format: a compressed
    // picture as its own colour words, any other as its 24 bits, or with its
    // alpha (below half becomes index 0) when its format has one.
    std::vector<std::uint8_t> bgr;
    // This empty view is replaced in every branch below.
    rle::PixelSource source = rle::Bgr24View{};
    if (compressed) {
        source = rle::WordView{w, h, picture.decoded.pixels.data(), w};
    } else if (picture.hasAlpha) {
        // A picture with alpha keeps all four channels. The view names the BGRA byte order that
        // WIC produced and a stride of 4 × w bytes.
        source =
            rle::Rgba32View{w, h, picture.bgra.data(), 4 * std::size_t{w}, rle::ChannelOrder::Bgra};
    } else {
        // Without alpha the fourth byte is dropped: each pixel's first three bytes (B, G, R) are
        // packed into bgr, so a 2 × 2 picture goes from 16 to 12 bytes. bgr lives until the
        // function returns, longer than the view that points into it.
        bgr.resize(3 * std::size_t{w} * h);
        for (std::size_t i = 0, n = std::size_t{w} * h; i < n; ++i)
            std::memcpy(&bgr[3 * i], &picture.bgra[4 * i], 3);
        source = rle::Bgr24View{w, h, bgr.data(), 3 * std::size_t{w}};
    }
    auto saved = rle::savePicture(source, {.alphaToIndexZero = true,
                                           .opaqueBlack = settings.opaqueBlack,
                                           .reduce = settings.reduce,
                                           .paletteOrder = {},
                                           .encoder = settings.encoder});
    if (!saved)
        return saved.failure().message();
    // entriesAfter goes back to convertOne as colours, where it is checked against the legacy
    // palette limit.
    colours = saved->entriesAfter;
    out = std::move(saved.value().bytes);
    return std::nullopt;
}

// Loads, converts and saves one job. It leaves only error or warning text in the Job, and the
// worker prints it. Unreadable and TooLarge results stop here with the loader's own message.
void convertOne(Job& job, const Settings& settings) {
    const LoadedPicture picture = loadPicture(job.input, {.maxPixels = settings.maxPixels});
    if (picture.kind == Kind::Unreadable || picture.kind == Kind::TooLarge) {
        job.error = picture.error;
        return;
    }
    // A picture that loads with no pixels is refused with its size in the message, such as "(0 ×
    // 10)".
    if (picture.width == 0 || picture.height == 0) {
        job.error = "the picture has no pixels (" + std::to_string(picture.width) + " × " +
                    std::to_string(picture.height) + ")";
        return;
    }
    rle::ByteBuffer bytes;
    std::uint32_t colours = 0;
    std::optional<std::string> failed = convertBytes(picture, settings, bytes, colours);
    // Conversion and saving failures share one message form, so a failed encode also reads "cannot
    // write OUTPUT: reason". Nothing is written when conversion fails.
    if (!failed)
        failed = saveFileBytes(job.output, bytes);
    if (failed) {
        job.error = "cannot write " + shown(job.output) + ": " + *failed;
        return;
    }
    // Only RLE output with more colours than the legacy limit warns; a bitmap output never does.
    if (settings.target == Target::Rle && colours > rle::kLegacyPaletteLimit)
        job.warning = rle::paletteWarning(colours);
}

// The result of parse: non-option words in order, option values by long name, flags as given, and
// the first error met.
struct Arguments {
    std::vector<std::wstring> positional;
    // A repeated option keeps its last value.
    std::map<std::wstring, std::wstring> values; // options with a value
    std::vector<std::wstring> flags;
    std::string error;

    // True for a flag given at least once or for any option given with a value, so has(L"colors")
    // sees "--colors=5".
    bool has(const std::wstring& flag) const {
        return std::find(flags.begin(), flags.end(), flag) != flags.end() || values.count(flag);
    }
};

// Options as the Linux tool takes them: --name, --name=value, --name value,
// -x value, and -- before names that begin with '-'.
Arguments parse(const std::vector<std::wstring>& args, const std::vector<std::wstring>& withValue,
                const std::vector<std::wstring>& plain,
                const std::map<std::wstring, std::wstring>& shortNames) {
    Arguments a;
    // After "--", every remaining argument is a file, even one starting with '-'.
    bool onlyFiles = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::wstring arg = args[i];
        // A lone "-", or any word not starting with '-', is a file name.
        if (onlyFiles || arg.size() < 2 || arg[0] != L'-') {
            a.positional.push_back(arg);
            continue;
        }
        if (arg == L"--") {
            onlyFiles = true;
            continue;
        }
        std::wstring name, value;
        bool hasValue = false;
        // Long form: "--colors=5" splits into the name "colors" and the value "5". A bare
        // "--colors" leaves hasValue false, so the value is taken from the next argument below.
        if (arg[1] == L'-') {
            name = arg.substr(2);
            if (const auto eq = name.find(L'='); eq != std::wstring::npos) {
                value = name.substr(eq + 1);
                name = name.substr(0, eq);
                hasValue = true;
            }
        } else {
            // Short form: only the letter after '-' is looked up, and any rest is the value, so
            // "-j4" means jobs 4, while a bare "-o" takes the next argument.
            const auto it = shortNames.find(arg.substr(1, 1));
            if (it == shortNames.end()) {
                a.error = "unknown option '" + utf8(arg.substr(1)) + "'";
                return a;
            }
            name = it->second;
            if (arg.size() > 2) {
                value = arg.substr(2);
                hasValue = true;
            }
        }
        const bool takes = std::find(withValue.begin(), withValue.end(), name) != withValue.end();
        const bool isPlain = std::find(plain.begin(), plain.end(), name) != plain.end();
        // A name in neither of the command's lists ends parsing with an error naming it.
        if (!takes && !isPlain) {
            a.error = "unknown option '" + utf8(name) + "'";
            return a;
        }
        if (takes) {
            // The next argument is taken as the value whatever it looks like, so "-o -x" writes to
            // a file named "-x".
            if (!hasValue) {
                if (i + 1 >= args.size()) {
                    a.error = "missing value after '" + utf8(arg) + "'";
                    return a;
                }
                value = args[++i];
            }
            a.values[name] = value;
        } else {
            a.flags.push_back(name);
        }
    }
    return a;
}

constexpr char kConvertHelp[] =
    "Usage: tarvo-rle convert [options] FILE...\n"
    "Converts pictures to Windows bitmaps or Tarvo RLE files.\n\n"
    "Options:\n"
    "  --to <format>       Output format: bmp or rle (required).\n"
    "  --colors <n>        --to rle: at most <n> colours besides black (1 to 65534; 2999 fits\n"
    "                      readers with a 3000-entry palette table).\n"
    "  --dither            With --colors: spread each pixel's error to its neighbours (the\n"
    "                      default).\n"
    "  --no-dither         With --colors: each pixel takes its nearest colour.\n"
    "  --opaque-black      --to rle: opaque black becomes the nearest colour that is not\n"
    "                      black, so only transparent pixels are index 0.\n"
    "  --smallest          --to rle: write the smallest file of the same pixels.\n"
    "  -o, --output <file> Write the one input to <file>.\n"
    "  -d, --directory <dir> Write each input to <dir>/<its file name>; <dir> is made when\n"
    "                      missing.\n"
    "  -j, --jobs <n>      Convert <n> files at once (default: the number of cores).\n"
    "  --in-place          Allow outputs to replace inputs; without -o or -d, each input is\n"
    "                      replaced by its conversion.\n"
    "  --max-pixels <n>    Refuse pictures of more than <n> pixels (default 268435456).\n"
    "  -q, --quiet         No warnings; errors are always shown.\n"
    "  -h, --help          Show this help.\n";

// Checks every option before any file is touched, then plans all outputs, then converts on a pool
// of threads. A bad command line returns 2 through usageError. Only a bad output folder or a
// failed file returns 1.
int convertCommand(const std::vector<std::wstring>& args) {
    const Arguments a = parse(
        args, {L"to", L"colors", L"output", L"directory", L"jobs", L"max-pixels"},
        {L"dither", L"no-dither", L"opaque-black", L"smallest", L"in-place", L"quiet", L"help"},
        {{L"o", L"output"},
         {L"d", L"directory"},
         {L"j", L"jobs"},
         {L"q", L"quiet"},
         {L"h", L"help"}});
    if (!a.error.empty())
        return usageError(a.error, "convert");
    // --help is answered after a parse error but before every other check, so "convert --help"
    // needs no --to.
    if (a.has(L"help")) {
        writeTo(stdout, kConvertHelp);
        return kSuccess;
    }
    Settings settings;
    if (!a.values.count(L"to"))
        return usageError("--to bmp or --to rle is required", "convert");
    const std::wstring to = a.values.at(L"to");
    if (to == L"bmp")
        settings.target = Target::Bmp;
    else if (to == L"rle")
        settings.target = Target::Rle;
    else
        return usageError("unknown output format '" + utf8(to) + "' (bmp or rle)", "convert");
    // Options that only mean something for RLE output are refused with --to bmp rather than
    // ignored.
    for (const wchar_t* rleOnly : {L"colors", L"opaque-black", L"smallest"})
        if (settings.target != Target::Rle && a.has(rleOnly))
            return usageError("--" + utf8(rleOnly) + " applies to --to rle only", "convert");
    if (a.has(L"dither") && a.has(L"no-dither"))
        return usageError("--dither and --no-dither cannot be used together", "convert");
    // Dither choices need a reduction to apply to, so either spelling without --colors is refused.
    if ((a.has(L"dither") || a.has(L"no-dither")) && !a.has(L"colors"))
        return usageError("--dither and --no-dither go with --colors", "convert");
    if (a.has(L"colors")) {
        const auto n = positive(a.values.at(L"colors"));
        if (!n || *n > rle::kMaxReducedColours)
            return usageError("--colors needs a number from 1 to " +
                                  std::to_string(rle::kMaxReducedColours),
                              "convert");
        // Dithering is on unless --no-dither is given, so a plain --colors dithers.
        settings.reduce = rle::ReduceOptions{.maxColours = static_cast<std::uint32_t>(*n),
                                             .dither = !a.has(L"no-dither")};
    }
    settings.opaqueBlack = a.has(L"opaque-black");
    if (a.has(L"smallest"))
        settings.encoder = rle::EncoderChoice::Smallest;
    const bool quiet = a.has(L"quiet");
    if (a.positional.empty())
        return usageError("no input files", "convert");
    const bool toFile = a.values.count(L"output");
    const bool toFolder = a.values.count(L"directory");
    if (toFile && toFolder)
        return usageError("-o and -d cannot be used together", "convert");
    if (toFile && a.positional.size() != 1)
        return usageError("-o takes exactly one input; use -d for several", "convert");
    const bool inPlace = a.has(L"in-place");
    // Without -o or -d, rewriting the inputs must be asked for with --in-place.
    if (!toFile && !toFolder && !inPlace)
        return usageError("give -o FILE or -d DIR, or --in-place to replace each input", "convert");
    // hardware_concurrency may return 0 when the count is unknown; the max with 1 keeps at least
    // one worker.
    unsigned jobsWanted = std::max(1u, std::thread::hardware_concurrency());
    if (a.values.count(L"jobs")) {
        const auto n = positive(a.values.at(L"jobs"));
        if (!n || *n > 1024)
            return usageError("-j needs a number from 1 to 1024", "convert");
        jobsWanted = static_cast<unsigned>(*n);
    }
    if (a.values.count(L"max-pixels")) {
        const auto n = positive(a.values.at(L"max-pixels"));
        if (!n)
            return usageError("--max-pixels needs a positive number", "convert");
        settings.maxPixels = *n;
    }
    // Makes the folder and any missing parents before planning. An error from create_directories
    // shows only through the is_directory test, which also rejects a name that exists as a file.
    if (toFolder) {
        const fs::path folder = a.values.at(L"directory");
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (!fs::is_directory(folder, ec)) {
            printError("cannot use the folder " + shown(folder) + ": not a folder");
            return kFailure;
        }
    }

    // Plans every output first: one that would replace an input, by any
    // name, is refused without --in-place; two inputs with one output, the
    // second fails.
    std::vector<Job> jobs;
    // Inputs are keyed by file identity, so another path to the same file still maps to the input.
    // An input that cannot be opened gets no entry and fails later in loadPicture.
    std::map<FileId, std::size_t> inputs;
    for (const auto& name : a.positional) {
        Job job;
        job.input = name;
        if (const auto id = fileId(job.input))
            inputs.emplace(*id, jobs.size());
        jobs.push_back(job);
    }
    std::map<std::wstring, std::size_t> outputs;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        Job& job = jobs[i];
        // With -d the output keeps the input's file name, extension included: "a.png" with -d out
        // becomes "out/a.png".
        job.output = toFile     ? fs::path(a.values.at(L"output"))
                     : toFolder ? fs::path(a.values.at(L"directory")) / job.input.filename()
                                : job.input;
        std::error_code ec;
        // weakly_canonical resolves the part of the path that exists, and lowercasing makes the
        // key ignore case, so "Out.BMP" and "out.bmp" in one folder count as one output.
        const fs::path absolute = fs::weakly_canonical(fs::absolute(job.output, ec), ec);
        std::wstring key = absolute.wstring();
        CharLowerBuffW(key.data(), static_cast<DWORD>(key.size()));
        // The first job to claim an output keeps it, and later claims get an error. Planning goes
        // on, so every clash is reported.
        if (const auto seen = outputs.find(key); seen != outputs.end()) {
            job.error =
                shown(job.output) + " is also the output of " + shown(jobs[seen->second].input);
            continue;
        }
        outputs.emplace(key, i);
        // An identity exists only when the output file already exists, so a new output never
        // matches an input. The output was registered above even if it is refused here, so it
        // still blocks later claims.
        if (const auto id = fileId(job.output); id && inputs.count(*id) && !inPlace)
            job.error = shown(job.output) + " would replace an input; add --in-place to allow it";
    }

    // Workers draw job indices from this shared counter. Each index goes to exactly one thread,
    // which is why the Job entries need no lock.
    std::atomic<std::size_t> next{0};
    // Each worker, the calling thread among them, joins the multithreaded COM apartment that WIC
    // needs, then takes jobs until the counter passes the end. A worker that cannot start COM
    // returns without taking a job.
    auto work = [&] {
        if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)))
            return;
        for (std::size_t i; (i = next++) < jobs.size();) {
            Job& job = jobs[i];
            // A job refused during planning is not converted, but its error is still printed by
            // the worker that draws it.
            if (job.error.empty())
                convertOne(job, settings);
            if (!job.error.empty())
                printError(shown(job.input) + ": " + job.error);
            else if (!job.warning.empty() && !quiet)
                printError("warning: " + shown(job.input) + ": " + job.warning);
        }
        CoUninitialize();
    };
    // Never more threads than jobs: three files with -j 8 run on three threads. The calling thread
    // is one of them, so the loop starts at 1.
    const unsigned workers = static_cast<unsigned>(std::min<std::size_t>(jobsWanted, jobs.size()));
    std::vector<std::thread> threads;
    for (unsigned i = 1; i < workers; ++i) {
        try {
            threads.emplace_back(work);
        } catch (const std::system_error&) {
            break; // the system refused a thread: the others go on
        }
    }
    // The calling thread works too, then waits for the rest before the results are read.
    work();
    for (auto& t : threads)
        t.join();
    // Any job with an error, a planning refusal included, makes the exit 1; warnings alone never
    // do.
    const bool allDone =
        std::all_of(jobs.begin(), jobs.end(), [](const Job& j) { return j.error.empty(); });
    return allDone ? kSuccess : kFailure;
}

// info's line for one file, as the Linux tool prints it.
std::string infoLine(const fs::path& path, std::uint64_t maxPixels, bool& read) {
    const std::string name = shown(path);
    // Tries the codec first on the raw file. Only a file whose RLE header reads, whose size fits
    // the limit and whose stream scan succeeds gets the detailed line. Anything else, a failed
    // open included, falls through to loadPicture.
    std::FILE* f = ::_wfopen(path.c_str(), L"rb");
    if (f) {
        std::error_code ec;
        const auto size = fs::file_size(path, ec);
        auto bytes = rle::readPictureFile(f, ec ? 0 : static_cast<std::size_t>(size),
                                          rle::DecodeLimits{.maxPixels = maxPixels});
        std::fclose(f);
        if (bytes) {
            const auto header = rle::RleDecoder::readHeader(bytes.value());
            // The product is taken in 64 bits, so 65536 × 65536 gives 4294967296 without wrapping
            // before the limit test.
            if (header && std::uint64_t{header->width} * header->height <= maxPixels) {
                if (const auto stream = rle::scanStream(bytes.value())) {
                    std::string line = name + ": Tarvo RLE, " + std::to_string(header->width) +
                                       " × " + std::to_string(header->height) + ", " +
                                       std::to_string(header->colourCount) + " colours, gap " +
                                       std::to_string(header->gapLength) + ", stream at " +
                                       std::to_string(stream->streamStart) + ", ";
                    line += stream->realigned
                                ? "realigned from " + std::to_string(stream->restartOffset)
                                : std::string("not realigned");
                    line += header->colourCount <= rle::kLegacyPaletteLimit
                                ? ", fits 3000-entry readers"
                                : ", too many colours for 3000-entry readers";
                    return line;
                }
            }
        }
    }
    // The fallback asks for headers only, so info never decodes pixels on this path.
    const LoadedPicture p = loadPicture(path, {.maxPixels = maxPixels, .headerOnly = true});
    // An unreadable file clears read, and nothing sets it back to true, so one failure makes info
    // exit 1.
    if (p.kind == Kind::Unreadable) {
        read = false;
        return name + ": unreadable: " + p.error;
    }
    std::string line = name + ": ";
    // A TooLarge result counts as RLE when its decoded header fields match the size and have a
    // non-zero colour count, as loadPicture's RLE branch fills them in.
    const bool compressed =
        p.kind == Kind::Compressed || (p.kind == Kind::TooLarge && p.decoded.width == p.width &&
                                       p.decoded.height == p.height && p.decoded.colourCount > 0);
    line += compressed ? "Tarvo RLE"
            : p.kind == Kind::WindowsBitmap || (p.kind == Kind::TooLarge && p.bitDepth > 0)
                ? "Windows bitmap"
                : "other picture";
    line += ", " + std::to_string(p.width) + " × " + std::to_string(p.height);
    // The bit depth is printed only for a Windows bitmap within the limit.
    if (!compressed && p.kind == Kind::WindowsBitmap)
        line += ", " + std::to_string(p.bitDepth) + " bits";
    if (compressed)
        line += ", " + std::to_string(p.decoded.colourCount) + " colours, gap " +
                std::to_string(p.decoded.gapLength);
    // A too-large file also clears read, and its reason comes before the palette note.
    if (p.kind == Kind::TooLarge) {
        read = false;
        line += ", too large: " + p.error;
    }
    if (compressed)
        line += p.decoded.colourCount <= rle::kLegacyPaletteLimit
                    ? ", fits 3000-entry readers"
                    : ", too many colours for 3000-entry readers";
    return line;
}

// Takes only --max-pixels and --help, and reports every file even after one fails.
int infoCommand(const std::vector<std::wstring>& args) {
    const Arguments a = parse(args, {L"max-pixels"}, {L"help"}, {{L"h", L"help"}});
    if (!a.error.empty())
        return usageError(a.error, "info");
    if (a.has(L"help")) {
        writeTo(stdout, "Usage: tarvo-rle info [options] FILE...\n"
                        "Tells what each file is: a Tarvo RLE file, a Windows bitmap, another "
                        "picture, or unreadable, with its size and details.\n\n"
                        "Options:\n"
                        "  --max-pixels <n>  Refuse pictures of more than <n> pixels.\n"
                        "  -h, --help        Show this help.\n");
        return kSuccess;
    }
    if (a.positional.empty())
        return usageError("no input files", "info");
    std::uint64_t maxPixels = rle::DecodeLimits{}.maxPixels;
    if (a.values.count(L"max-pixels")) {
        const auto n = positive(a.values.at(L"max-pixels"));
        if (!n)
            return usageError("--max-pixels needs a positive number", "info");
        maxPixels = *n;
    }
    // One COM apartment on this thread serves every WIC load in the loop. If it cannot start, info
    // exits 1 without printing.
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)))
        return kFailure;
    bool allRead = true;
    for (const auto& file : a.positional)
        writeTo(stdout, infoLine(file, maxPixels, allRead) + "\n");
    CoUninitialize();
    return allRead ? kSuccess : kFailure;
}

// Dispatches on the first argument and hands the rest to the command, which parses it. With no
// arguments the overview goes to stderr with exit 2; an explicit --help prints it to stdout with
// exit 0.
int run(int argc, wchar_t** argv) {
    std::vector<std::wstring> args(argv + 1, argv + argc);
    const std::string overview = "Usage: tarvo-rle COMMAND [options] FILE...\n"
                                 "Converts between Windows bitmaps and Tarvo RLE pictures.\n\n"
                                 "Commands:\n"
                                 "  convert  Convert pictures to Windows bitmaps or Tarvo RLE "
                                 "files.\n"
                                 "  info     Tell what each file is.\n\n"
                                 "Run 'tarvo-rle COMMAND --help' for a command's options.\n";
    if (args.empty()) {
        writeTo(stderr, overview);
        return kUsage;
    }
    const std::wstring command = args.front();
    args.erase(args.begin());
    if (command == L"--help" || command == L"-h") {
        writeTo(stdout, overview);
        return kSuccess;
    }
    if (command == L"--version" || command == L"-v") {
        writeTo(stdout, std::string("tarvo-rle ") + TARVO_FILE_VERSION + "\n");
        return kSuccess;
    }
    if (command == L"convert")
        return convertCommand(args);
    if (command == L"info")
        return infoCommand(args);
    return usageError("unknown command '" + utf8(command) + "'", "");
}

} // namespace

} // namespace tarvo::wincli

int wmain(int argc, wchar_t** argv) {
    // The console shows the UTF-8 the program writes (names, "×").
    SetConsoleOutputCP(CP_UTF8);
    return tarvo::wincli::run(argc, argv);
}
