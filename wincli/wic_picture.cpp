/*
 * Loads one picture file into a LoadedPicture for both converting and info. The file is read whole
 * through the codec's reader. If its bytes parse as an RLE header the codec decodes them into
 * colour words; otherwise the same bytes go through WIC, are converted to 32-bit BGRA, and the
 * container format tells a Windows bitmap from any other kind. Both paths test the pixel count
 * against the limit before decoding and can stop after the header. Each failure returns an
 * Unreadable or TooLarge picture with its message.
 */
#include "wic_picture.h"

#include "rle_file.h"
#include "rle_format.h"
#include "wic_ids.h"

#include <wincodec.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace tarvo::wincli {

namespace {

using wic::Com;
using wic::kBgra32;
using wic::kBmpContainer;
using wic::kImagingFactory;

// Used for every WIC failure meaning the system cannot decode the bytes as a picture.
constexpr char kNotAPicture[] = "not a picture: neither a Windows bitmap, nor a Tarvo RLE "
                                "file, nor another format this program reads";

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

std::string sizeText(std::uint64_t width, std::uint64_t height) {
    return std::to_string(width) + " × " + std::to_string(height) + " pixels";
}

// The reason of a failed open, in the words the Linux tool uses.
std::string openFailure(const std::filesystem::path& path) {
    // _wfopen has already failed, so the path is checked: missing, a folder, or else reported as
    // permission denied.
    std::error_code ec;
    if (!std::filesystem::exists(path, ec))
        return "no such file";
    if (std::filesystem::is_directory(path, ec))
        return "is a folder";
    return "permission denied";
}

LoadedPicture fail(Kind kind, std::string why) {
    LoadedPicture p;
    p.kind = kind;
    p.error = std::move(why);
    return p;
}

// Callers check that at + 3 lies inside the span before calling either reader.
std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t{b[at + 3]} << 24);
}
std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at) {
    return (std::uint32_t{b[at]} << 24) | (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3];
}

// The resolution the file itself states, read from its bytes, since WIC
// answers 96 dpi for a file that states none: a Windows bitmap's header
// fields, a PNG's pHYs chunk in metres. Left at the default otherwise.
void statedResolution(std::span<const std::uint8_t> b, LoadedPicture& p) {
    // A bitmap file header is 14 bytes. The info header's size at offset 14 must be at least 40
    // for the fields at 38 and 42 to exist, and 46 bytes covers them. A zero or negative value
    // leaves the default.
    if (b.size() >= 46 && b[0] == 'B' && b[1] == 'M' && le32(b, 14) >= 40) {
        const auto x = static_cast<std::int32_t>(le32(b, 38));
        const auto y = static_cast<std::int32_t>(le32(b, 42));
        if (x > 0)
            p.dotsPerMeterX = x;
        if (y > 0)
            p.dotsPerMeterY = y;
        return;
    }
    static constexpr std::uint8_t kPng[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (b.size() < 8 || std::memcmp(b.data(), kPng, 8) != 0)
        return;
    // Each chunk is a 4-byte length, a 4-byte type, its data and a 4-byte CRC, so each step is 12
    // + length. The walk stops at IDAT, since pHYs must come before it, or at a length that runs
    // past the end. A 9-byte pHYs with unit byte 1 gives metres, with X at +8 and Y at +12.
    for (std::size_t at = 8; at + 12 <= b.size();) {
        const std::uint32_t length = be32(b, at);
        if (std::memcmp(&b[at + 4], "IDAT", 4) == 0 || length > b.size() - at - 12)
            return;
        if (std::memcmp(&b[at + 4], "pHYs", 4) == 0 && length == 9 && b[at + 16] == 1) {
            p.dotsPerMeterX = static_cast<std::int32_t>(be32(b, at + 8));
            p.dotsPerMeterY = static_cast<std::int32_t>(be32(b, at + 12));
            return;
        }
        at += 12 + length;
    }
}

// Decodes the first frame of any format WIC knows, from bytes already in memory. Size and pixel
// format are read before the limit test, so TooLarge and header-only results still carry width,
// height, depth and alpha. Only a full load converts to BGRA and copies pixels.
LoadedPicture throughWic(std::span<const std::uint8_t> bytes, const LoadOptions& options) {
    Com<IWICImagingFactory> factory;
    if (FAILED(CoCreateInstance(kImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                __uuidof(IWICImagingFactory),
                                reinterpret_cast<void**>(factory.out()))))
        return fail(Kind::Unreadable, "the system's picture decoders are not available");
    Com<IWICStream> stream;
    // The stream reads straight from the caller's span, which stays alive for the whole function.
    if (FAILED(factory->CreateStream(stream.out())) ||
        FAILED(stream->InitializeFromMemory(const_cast<BYTE*>(bytes.data()),
                                            static_cast<DWORD>(bytes.size()))))
        return fail(Kind::Unreadable, "not enough memory to read the file");
    Com<IWICBitmapDecoder> decoder;
    if (FAILED(factory->CreateDecoderFromStream(stream.p, nullptr, WICDecodeMetadataCacheOnDemand,
                                                decoder.out())))
        return fail(Kind::Unreadable, kNotAPicture);
    Com<IWICBitmapFrameDecode> frame;
    if (FAILED(decoder->GetFrame(0, frame.out())))
        return fail(Kind::Unreadable, kNotAPicture);
    LoadedPicture p;
    statedResolution(bytes, p);
    GUID container{};
    decoder->GetContainerFormat(&container);
    // A failed container query leaves the GUID zero, which counts as another picture.
    p.kind = IsEqualGUID(container, kBmpContainer) ? Kind::WindowsBitmap : Kind::OtherPicture;
    UINT width = 0, height = 0;
    frame->GetSize(&width, &height);
    p.width = width;
    p.height = height;
    WICPixelFormatGUID format{};
    frame->GetPixelFormat(&format);
    Com<IWICComponentInfo> info;
    // If the format has no info, alpha and bit depth keep their defaults.
    if (SUCCEEDED(factory->CreateComponentInfo(format, info.out()))) {
        Com<IWICPixelFormatInfo2> formatInfo;
        if (SUCCEEDED(info->QueryInterface(__uuidof(IWICPixelFormatInfo2),
                                           reinterpret_cast<void**>(formatInfo.out())))) {
            BOOL transparency = FALSE;
            formatInfo->SupportsTransparency(&transparency);
            p.hasAlpha = transparency != FALSE;
            UINT bits = 0;
            formatInfo->GetBitsPerPixel(&bits);
            p.bitDepth = static_cast<int>(bits);
        }
    }
    const std::uint64_t pixels = std::uint64_t{width} * height;
    if (pixels > options.maxPixels) {
        p.kind = Kind::TooLarge;
        p.error = "the picture is " + sizeText(width, height) + ", more than the limit of " +
                  std::to_string(options.maxPixels) + " pixels";
        return p;
    }
    if (options.headerOnly)
        return p;
    if (width == 0 || height == 0)
        return fail(Kind::Unreadable, kNotAPicture);
    Com<IWICBitmapSource> bgra;
    if (FAILED(WICConvertBitmapSource(kBgra32, frame.p, bgra.out())))
        return fail(Kind::Unreadable, kNotAPicture);
    try {
        // Four bytes a pixel in 64 bits: 1000 × 1000 needs 4000000. The count is already bounded
        // by maxPixels.
        p.bgra.resize(4 * pixels);
    } catch (const std::bad_alloc&) {
        return fail(Kind::Unreadable,
                    "not enough memory for a picture of " + sizeText(width, height));
    }
    // Rows are packed at 4 × width bytes, the stride convertBytes uses for this buffer.
    if (FAILED(
            bgra->CopyPixels(nullptr, 4 * width, static_cast<UINT>(p.bgra.size()), p.bgra.data())))
        return fail(Kind::Unreadable, "the picture is damaged past reading");
    return p;
}

} // namespace

LoadedPicture loadPicture(const std::filesystem::path& path, const LoadOptions& options) {
    std::unique_ptr<std::FILE, FileCloser> file(::_wfopen(path.c_str(), L"rb"));
    if (!file)
        return fail(Kind::Unreadable, openFailure(path));
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    const rle::DecodeLimits limits{.maxPixels = options.maxPixels};
    // The codec's read bound for compressed files, the whole file otherwise.
    auto bytes = rle::readPictureFile(file.get(), ec ? 0 : static_cast<std::size_t>(size), limits);
    if (!bytes)
        return fail(Kind::Unreadable, bytes.failure().message());
    // The header test alone picks the path: a file whose RLE header parses never goes to WIC, even
    // if its body later fails to decode.
    const auto header = rle::RleDecoder::readHeader(bytes.value());
    if (!header)
        return throughWic(bytes.value(), options);
    LoadedPicture p;
    p.kind = Kind::Compressed;
    p.width = header->width;
    p.height = header->height;
    // The header fields are copied into decoded too, so info can show colours and gap for a
    // too-large or header-only file.
    p.decoded.width = header->width;
    p.decoded.height = header->height;
    p.decoded.colourCount = header->colourCount;
    p.decoded.gapLength = header->gapLength;
    if (std::uint64_t{header->width} * header->height > options.maxPixels) {
        p.kind = Kind::TooLarge;
        p.error = "the picture is " + sizeText(header->width, header->height) +
                  ", more than the limit of " + std::to_string(options.maxPixels) + " pixels";
        return p;
    }
    if (options.headerOnly)
        return p;
    // A failed allocation while decoding becomes an Unreadable result naming the size, rather than
    // an exception leaving the loader.
    try {
        auto decoded = rle::RleDecoder(limits).decode(bytes.value());
        if (!decoded)
            return fail(Kind::Unreadable, decoded.failure().message());
        p.decoded = std::move(decoded).value();
    } catch (const std::bad_alloc&) {
        return fail(Kind::Unreadable, "not enough memory for a picture of " +
                                          sizeText(header->width, header->height));
    }
    return p;
}

} // namespace tarvo::wincli
