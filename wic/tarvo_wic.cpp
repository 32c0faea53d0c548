// The Tarvo RLE decoder for the Windows Imaging Component: a COM server in
// a DLL that every program decoding pictures through WIC (Explorer, the
// photo viewers, Paint, any program calling CreateDecoderFromFilename)
// finds by the "RL" pattern at the start of a file, so that ordinary
// bitmaps, which begin with "BM", still go to the system's BMP decoder.
//
// One frame, in 32-bit BGRA display colours: the colours the codec gives
// (each channel of the 5-6-5 word shifted up), with index 0, black, fully
// transparent, as every reader of ours with an alpha channel shows it; a
// host that wants 24 bits has WIC convert, which drops the alpha. The
// thumbnail is the codec's area average, from the tokens, without the
// picture's raster.
//
// COM needs a few things in the module itself: the count of live objects
// and locks that DllCanUnloadNow answers from, and the module handle that
// registration reads its own path from.
#include "wic_ids.h"
#include "wic_module.h"

#include "decode_into.h"
#include "rle_decoder.h"
#include "rle_format.h"
#include "rle_thumbnail.h"

#include <wincodec.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

namespace tarvo::wic {

std::atomic<long> liveObjects{0};
std::atomic<long> serverLocks{0};
HMODULE moduleHandle = nullptr;

namespace {

// The largest thumbnail side: what Explorer asks of a picture at its
// largest icon view.
constexpr std::uint32_t kThumbnailSide = 256;

// A COM object's reference count and its share of the module's count.
class Counted {
public:
    Counted() { ++liveObjects; }
    Counted(const Counted&) = delete;
    Counted& operator=(const Counted&) = delete;
    virtual ~Counted() { --liveObjects; }

protected:
    ULONG addRef() { return static_cast<ULONG>(++refs_); }
    ULONG release() {
        const long left = --refs_;
        if (left == 0)
            delete this;
        return static_cast<ULONG>(left);
    }

private:
    std::atomic<long> refs_{1};
};

// Reads what the codec reads of a file: the header, then the bytes up to the
// usable size its header allows, or the header alone when it states more
// pixels than the codec decodes. So a stream of any length costs what its
// picture states, as on every other reader of ours.
HRESULT readPicture(IStream* stream, rle::ByteBuffer& bytes) {
    bytes.clear();
    auto readSome = [&](std::size_t want) -> HRESULT {
        const std::size_t at = bytes.size();
        bytes.resizeForOverwrite(at + want);
        std::size_t got = 0;
        while (got < want) {
            ULONG n = 0;
            const ULONG ask = static_cast<ULONG>(std::min<std::size_t>(want - got, 1u << 20));
            const HRESULT hr = stream->Read(bytes.data() + at + got, ask, &n);
            if (FAILED(hr)) {
                bytes.resizeForOverwrite(at + got);
                return hr;
            }
            got += n;
            if (n == 0 || hr == S_FALSE)
                break;
        }
        bytes.resizeForOverwrite(at + got);
        return got < want ? S_FALSE : S_OK;
    };
    HRESULT hr = readSome(rle::kHeaderSize);
    if (FAILED(hr))
        return WINCODEC_ERR_STREAMREAD;
    const auto header = rle::RleDecoder::readHeader(bytes);
    if (!header)
        return WINCODEC_ERR_UNKNOWNIMAGEFORMAT;
    const std::uint64_t pixels = std::uint64_t{header->width} * header->height;
    if (hr == S_FALSE || pixels > rle::DecodeLimits{}.maxPixels)
        return S_OK;
    const std::uint64_t usable = rle::usableFileSize(header.value());
    while (bytes.size() < usable) {
        const auto chunk =
            static_cast<std::size_t>(std::min<std::uint64_t>(usable - bytes.size(), 1u << 24));
        hr = readSome(chunk);
        if (FAILED(hr))
            return WINCODEC_ERR_STREAMREAD;
        if (hr == S_FALSE)
            break;
    }
    return S_OK;
}

HRESULT imagingFactory(IWICImagingFactory** factory) {
    return CoCreateInstance(kImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                            __uuidof(IWICImagingFactory), reinterpret_cast<void**>(factory));
}

// What one Initialize read: the file's bytes, and its display colours once
// a frame's pixels are first asked for. Shared by the decoder and its frame,
// which may be used from several threads (the class is registered as
// "Both"), so the first decode is guarded.
class Picture {
public:
    rle::ByteBuffer bytes;
    rle::RleHeader header{};

    // The BGRA pixels, decoded at the first call; an error HRESULT when the
    // picture is larger than the codec decodes or memory runs out.
    HRESULT pixels(const std::uint8_t** out) {
        std::lock_guard lock(mutex_);
        if (!decoded_) {
            decoded_ = true;
            result_ = decode();
        }
        *out = bgra_.data();
        return result_;
    }

    HRESULT thumbnail(IWICBitmapSource** out) const {
        const auto thumb = rle::decodeThumbnail(bytes, kThumbnailSide);
        if (!thumb)
            return thumb.error() == rle::Error::TooLarge ? WINCODEC_ERR_IMAGESIZEOUTOFRANGE
                                                         : WINCODEC_ERR_BADIMAGE;
        if (thumb->width == 0 || thumb->height == 0)
            return WINCODEC_ERR_CODECNOTHUMBNAIL;
        // The scaler gives red, green, blue; WIC's 24-bit format is blue first.
        const std::size_t channels = static_cast<std::size_t>(thumb->channels);
        const std::size_t stride = 3 * std::size_t{thumb->width};
        std::vector<BYTE> bgr(stride * thumb->height);
        for (std::size_t i = 0, n = std::size_t{thumb->width} * thumb->height; i < n; ++i) {
            const std::uint8_t* p = thumb->pixels.data() + channels * i;
            bgr[3 * i] = p[2];
            bgr[3 * i + 1] = p[1];
            bgr[3 * i + 2] = p[0];
        }
        IWICImagingFactory* factory = nullptr;
        HRESULT hr = imagingFactory(&factory);
        if (FAILED(hr))
            return hr;
        IWICBitmap* bitmap = nullptr;
        hr = factory->CreateBitmapFromMemory(thumb->width, thumb->height, kBgr24,
                                             static_cast<UINT>(stride),
                                             static_cast<UINT>(bgr.size()), bgr.data(), &bitmap);
        factory->Release();
        if (SUCCEEDED(hr))
            *out = bitmap;
        return hr;
    }

private:
    HRESULT decode() {
        // The codec's own limit, checked before the buffer is made.
        if (std::uint64_t{header.width} * header.height > rle::DecodeLimits{}.maxPixels)
            return WINCODEC_ERR_IMAGESIZEOUTOFRANGE;
        const std::size_t stride = 4 * std::size_t{header.width};
        try {
            bgra_.resize(stride * header.height);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        const auto painted = rle::decodeInto(bytes, bgra_.data(), stride, rle::PixelLayout::Argb32);
        if (!painted) {
            bgra_.clear();
            return painted.error() == rle::Error::TooLarge ? WINCODEC_ERR_IMAGESIZEOUTOFRANGE
                                                           : WINCODEC_ERR_BADIMAGE;
        }
        // 0xFFRRGGBB in the machine's order is blue, green, red, alpha in
        // memory: WIC's BGRA. Only word 0 expands to pure black, so a pixel
        // whose colour bytes are all zero is index 0: it becomes transparent.
        for (std::size_t i = 0; i < bgra_.size(); i += 4) {
            std::uint32_t v;
            std::memcpy(&v, &bgra_[i], 4);
            if ((v & 0x00FFFFFFu) == 0)
                bgra_[i + 3] = 0;
        }
        return S_OK;
    }

    std::mutex mutex_;
    bool decoded_ = false;
    HRESULT result_ = E_FAIL;
    std::vector<std::uint8_t> bgra_;
};

// A frame or a decoder has no colour profile: the format stores none.
HRESULT noColorContexts(UINT* count) {
    if (!count)
        return E_INVALIDARG;
    *count = 0;
    return S_OK;
}

class Frame final : public IWICBitmapFrameDecode, private Counted {
public:
    explicit Frame(std::shared_ptr<Picture> picture) : picture_(std::move(picture)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out)
            return E_POINTER;
        if (iid == __uuidof(IUnknown) || iid == __uuidof(IWICBitmapSource) ||
            iid == __uuidof(IWICBitmapFrameDecode)) {
            *out = static_cast<IWICBitmapFrameDecode*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return addRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return release(); }

    HRESULT STDMETHODCALLTYPE GetSize(UINT* width, UINT* height) override {
        if (!width || !height)
            return E_INVALIDARG;
        *width = picture_->header.width;
        *height = picture_->header.height;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetPixelFormat(WICPixelFormatGUID* format) override {
        if (!format)
            return E_INVALIDARG;
        *format = kBgra32;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetResolution(double* dpiX, double* dpiY) override {
        if (!dpiX || !dpiY)
            return E_INVALIDARG;
        // The format stores no resolution: the screen's usual one.
        *dpiX = 96.0;
        *dpiY = 96.0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CopyPalette(IWICPalette*) override {
        return WINCODEC_ERR_PALETTEUNAVAILABLE;
    }
    HRESULT STDMETHODCALLTYPE CopyPixels(const WICRect* rect, UINT stride, UINT bufferSize,
                                         BYTE* buffer) override {
        const UINT width = picture_->header.width;
        const UINT height = picture_->header.height;
        WICRect whole{0, 0, static_cast<INT>(width), static_cast<INT>(height)};
        const WICRect r = rect ? *rect : whole;
        if (r.X < 0 || r.Y < 0 || r.Width < 0 || r.Height < 0 ||
            static_cast<UINT>(r.X) + static_cast<UINT>(r.Width) > width ||
            static_cast<UINT>(r.Y) + static_cast<UINT>(r.Height) > height)
            return E_INVALIDARG;
        if (r.Width == 0 || r.Height == 0)
            return S_OK;
        if (!buffer)
            return E_INVALIDARG;
        const std::uint64_t rowBytes = 4 * std::uint64_t(r.Width);
        if (stride < rowBytes ||
            std::uint64_t{stride} * (std::uint64_t(r.Height) - 1) + rowBytes > bufferSize)
            return E_INVALIDARG;
        const std::uint8_t* pixels = nullptr;
        const HRESULT hr = picture_->pixels(&pixels);
        if (FAILED(hr))
            return hr;
        const std::size_t sourceStride = 4 * std::size_t{width};
        for (INT y = 0; y < r.Height; ++y)
            std::memcpy(buffer + std::size_t{stride} * y,
                        pixels + sourceStride * (std::size_t(r.Y) + y) + 4 * std::size_t(r.X),
                        static_cast<std::size_t>(rowBytes));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetMetadataQueryReader(IWICMetadataQueryReader**) override {
        return WINCODEC_ERR_UNSUPPORTEDOPERATION;
    }
    HRESULT STDMETHODCALLTYPE GetColorContexts(UINT, IWICColorContext**, UINT* count) override {
        return noColorContexts(count);
    }
    HRESULT STDMETHODCALLTYPE GetThumbnail(IWICBitmapSource** out) override {
        if (!out)
            return E_INVALIDARG;
        *out = nullptr;
        return picture_->thumbnail(out);
    }

private:
    std::shared_ptr<Picture> picture_;
};

class Decoder final : public IWICBitmapDecoder, private Counted {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out)
            return E_POINTER;
        if (iid == __uuidof(IUnknown) || iid == __uuidof(IWICBitmapDecoder)) {
            *out = static_cast<IWICBitmapDecoder*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return addRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return release(); }

    HRESULT STDMETHODCALLTYPE QueryCapability(IStream* stream, DWORD* capability) override {
        if (!stream || !capability)
            return E_INVALIDARG;
        *capability = 0;
        // Looks at the magic and puts the stream back where it was.
        LARGE_INTEGER zero{};
        ULARGE_INTEGER start{};
        HRESULT hr = stream->Seek(zero, STREAM_SEEK_CUR, &start);
        if (FAILED(hr))
            return hr;
        std::uint8_t magic[2] = {};
        ULONG n = 0;
        hr = stream->Read(magic, 2, &n);
        LARGE_INTEGER back{};
        back.QuadPart = static_cast<LONGLONG>(start.QuadPart);
        stream->Seek(back, STREAM_SEEK_SET, nullptr);
        if (FAILED(hr))
            return hr;
        if (n == 2 && magic[0] == rle::kMagic0 && magic[1] == rle::kMagic1)
            *capability = WICBitmapDecoderCapabilityCanDecodeAllImages |
                          WICBitmapDecoderCapabilityCanDecodeThumbnail;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Initialize(IStream* stream, WICDecodeOptions) override {
        if (!stream)
            return E_INVALIDARG;
        std::lock_guard lock(mutex_);
        if (picture_)
            return WINCODEC_ERR_WRONGSTATE;
        // A file of ours is a whole stream: read from its start, wherever the
        // pattern match left the position.
        const LARGE_INTEGER start{};
        if (FAILED(stream->Seek(start, STREAM_SEEK_SET, nullptr)))
            return WINCODEC_ERR_STREAMREAD;
        auto picture = std::make_shared<Picture>();
        try {
            const HRESULT hr = readPicture(stream, picture->bytes);
            if (FAILED(hr))
                return hr;
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        picture->header = rle::RleDecoder::readHeader(picture->bytes).value();
        picture_ = std::move(picture);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetContainerFormat(GUID* format) override {
        if (!format)
            return E_INVALIDARG;
        *format = kContainerFormat;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDecoderInfo(IWICBitmapDecoderInfo** info) override {
        if (!info)
            return E_INVALIDARG;
        *info = nullptr;
        IWICImagingFactory* factory = nullptr;
        HRESULT hr = imagingFactory(&factory);
        if (FAILED(hr))
            return hr;
        IWICComponentInfo* component = nullptr;
        hr = factory->CreateComponentInfo(kDecoderClsid, &component);
        factory->Release();
        if (FAILED(hr))
            return hr;
        hr = component->QueryInterface(__uuidof(IWICBitmapDecoderInfo),
                                       reinterpret_cast<void**>(info));
        component->Release();
        return hr;
    }
    HRESULT STDMETHODCALLTYPE CopyPalette(IWICPalette*) override {
        return WINCODEC_ERR_PALETTEUNAVAILABLE;
    }
    HRESULT STDMETHODCALLTYPE GetMetadataQueryReader(IWICMetadataQueryReader**) override {
        return WINCODEC_ERR_UNSUPPORTEDOPERATION;
    }
    HRESULT STDMETHODCALLTYPE GetPreview(IWICBitmapSource**) override {
        return WINCODEC_ERR_UNSUPPORTEDOPERATION;
    }
    HRESULT STDMETHODCALLTYPE GetColorContexts(UINT, IWICColorContext**, UINT* count) override {
        return noColorContexts(count);
    }
    HRESULT STDMETHODCALLTYPE GetThumbnail(IWICBitmapSource** out) override {
        if (!out)
            return E_INVALIDARG;
        *out = nullptr;
        const auto picture = current();
        if (!picture)
            return WINCODEC_ERR_NOTINITIALIZED;
        return picture->thumbnail(out);
    }
    HRESULT STDMETHODCALLTYPE GetFrameCount(UINT* count) override {
        if (!count)
            return E_INVALIDARG;
        const bool initialised = current() != nullptr;
        *count = initialised ? 1 : 0;
        return initialised ? S_OK : WINCODEC_ERR_NOTINITIALIZED;
    }
    HRESULT STDMETHODCALLTYPE GetFrame(UINT index, IWICBitmapFrameDecode** frame) override {
        if (!frame)
            return E_INVALIDARG;
        *frame = nullptr;
        const auto picture = current();
        if (!picture)
            return WINCODEC_ERR_NOTINITIALIZED;
        if (index != 0)
            return WINCODEC_ERR_FRAMEMISSING;
        Frame* made = new (std::nothrow) Frame(picture);
        if (!made)
            return E_OUTOFMEMORY;
        *frame = made;
        return S_OK;
    }

private:
    std::shared_ptr<Picture> current() {
        std::lock_guard lock(mutex_);
        return picture_;
    }

    std::mutex mutex_;
    std::shared_ptr<Picture> picture_;
};

class ClassFactory final : public IClassFactory {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out)
            return E_POINTER;
        if (iid == __uuidof(IUnknown) || iid == __uuidof(IClassFactory)) {
            *out = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // The factory is one static object: its count is the module's locks.
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++serverLocks); }
    ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--serverLocks); }

    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (outer)
            return CLASS_E_NOAGGREGATION;
        Decoder* decoder = new (std::nothrow) Decoder();
        if (!decoder)
            return E_OUTOFMEMORY;
        const HRESULT hr = decoder->QueryInterface(iid, out);
        decoder->Release();
        return hr;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
        lock ? ++serverLocks : --serverLocks;
        return S_OK;
    }
};

ClassFactory classFactory;

} // namespace

} // namespace tarvo::wic

extern "C" {

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        tarvo::wic::moduleHandle = instance;
        DisableThreadLibraryCalls(instance);
    }
    return TRUE;
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (clsid != tarvo::wic::kDecoderClsid)
        return CLASS_E_CLASSNOTAVAILABLE;
    return tarvo::wic::classFactory.QueryInterface(iid, out);
}

STDAPI DllCanUnloadNow() {
    return tarvo::wic::liveObjects == 0 && tarvo::wic::serverLocks == 0 ? S_OK : S_FALSE;
}

} // extern "C"
