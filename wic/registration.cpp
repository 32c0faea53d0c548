// Registration of the decoder, as the Windows Imaging Component discovers
// third-party codecs: the COM class with its in-process server, the codec's
// description (container format, vendor, MIME type, extension, pixel
// formats), the pattern WIC matches against a file's first bytes, and an
// entry under the decoders' component category. DllUnregisterServer removes
// exactly the two keys DllRegisterServer creates, with what is below them.
#include "wic_ids.h"
#include "wic_module.h"

#include "tarvo_version.h"

#include <windows.h>

#include <cstdint>
#include <string>

namespace tarvo::wic {

namespace {

// The decoder's display name, written as the class key's default value and FriendlyName and again
// as the category entry's FriendlyName.
constexpr wchar_t kFriendlyName[] = L"Tarvo RLE Decoder";
// The component category, in braced text, under whose Instance key categoryEntryKey places the
// decoder's own entry.
constexpr wchar_t kDecodersCategory[] = L"{7ED96837-96F0-4812-B211-F13C24117ED3}";
// The same GUID as kBgra32 in wic_ids.h, written as the braced text a key name needs; it names the
// one pixel format listed under Formats.
constexpr wchar_t kBgra32Format[] = L"{6FDDC324-4E03-4BFE-B185-3D77768DC90F}";

// StringFromGUID2 writes the braced form, 38 characters plus the terminator, so 40 characters
// leave room.
std::wstring guidText(const GUID& guid) {
    wchar_t text[40] = {};
    StringFromGUID2(guid, text, 40);
    return text;
}

std::wstring classKey() {
    return L"CLSID\\" + guidText(kDecoderClsid);
}

// Gives CLSID\{category}\Instance\{decoder class}, the one key outside the class key that
// registration writes.
std::wstring categoryEntryKey() {
    return std::wstring(L"CLSID\\") + kDecodersCategory + L"\\Instance\\" + guidText(kDecoderClsid);
}

// A key under HKEY_CLASSES_ROOT, made if missing, with its values set.
class Key {
public:
    // RegCreateKeyExW also creates any missing parent keys; a failure is kept in status_, so the
    // chained setters that follow do nothing.
    explicit Key(const std::wstring& path) {
        status_ = RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_WRITE,
                                  nullptr, &key_, nullptr);
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    // Only a key that was actually opened is closed.
    ~Key() {
        if (status_ == ERROR_SUCCESS)
            RegCloseKey(key_);
    }

    Key& text(const wchar_t* name, const std::wstring& value) {
        // The size counts the terminating null, so "Both" is stored as 5 wide characters, 10
        // bytes.
        return set(name, REG_SZ, value.c_str(), (value.size() + 1) * sizeof(wchar_t));
    }
    Key& number(const wchar_t* name, DWORD value) {
        return set(name, REG_DWORD, &value, sizeof value);
    }
    Key& bytes(const wchar_t* name, const BYTE* value, std::size_t size) {
        return set(name, REG_BINARY, value, size);
    }
    LSTATUS status() const { return status_; }

private:
    // The first failure sticks: later calls are skipped, so status() reports the earliest error of
    // a whole chain.
    Key& set(const wchar_t* name, DWORD type, const void* data, std::size_t size) {
        if (status_ == ERROR_SUCCESS)
            status_ = RegSetValueExW(key_, name, 0, type, static_cast<const BYTE*>(data),
                                     static_cast<DWORD>(size));
        return *this;
    }

    HKEY key_ = nullptr;
    LSTATUS status_ = ERROR_SUCCESS;
};

HRESULT fromStatus(LSTATUS status) {
    return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(status);
}

// When the path fills the buffer it may be cut off, so the buffer doubles and the call repeats; a
// 300-character path gives 260 on the first try, then 300 within 520, and is trimmed to 300.
std::wstring modulePath() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n =
            GetModuleFileNameW(moduleHandle, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0)
            return {};
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

// Each byte becomes the UTF-16 unit of the same value, which leaves ASCII text unchanged.
std::wstring widen(const char* text) {
    std::wstring out;
    for (; *text; ++text)
        out += static_cast<wchar_t>(static_cast<unsigned char>(*text));
    return out;
}

HRESULT registerDecoder() {
    // The module path is read first, so nothing is written when it cannot be found.
    const std::wstring path = modulePath();
    if (path.empty())
        return HRESULT_FROM_WIN32(GetLastError());
    const std::wstring cls = classKey();
    {
        Key k(cls);
        // A null name sets the key's default value.
        k.text(nullptr, kFriendlyName)
            .text(L"FriendlyName", kFriendlyName)
            .text(L"Author", L"Tarvo BMP")
            .text(L"Description", L"Tarvo RLE pictures (.bmp files that begin with RL)")
            .text(L"Vendor", guidText(kVendor))
            .text(L"ContainerFormat", guidText(kContainerFormat))
            .text(L"Version", widen(TARVO_FILE_VERSION))
            .text(L"SpecVersion", L"1.0.0.0")
            .text(L"ColorManagementVersion", L"1.0.0.0")
            .text(L"MimeTypes", L"image/x-tarvo-rle")
            .text(L"FileExtensions", L".bmp")
            .number(L"SupportAnimation", 0)
            .number(L"SupportChromakey", 0)
            .number(L"SupportLossless", 1)
            .number(L"SupportMultiframe", 0);
        if (k.status() != ERROR_SUCCESS)
            return fromStatus(k.status());
    }
    {
        // COM loads the DLL named by this key's default value.
        Key k(cls + L"\\InprocServer32");
        k.text(nullptr, path).text(L"ThreadingModel", L"Both");
        if (k.status() != ERROR_SUCCESS)
            return fromStatus(k.status());
    }
    {
        // This key carries no values: its existence alone lists the pixel format.
        Key k(cls + L"\\Formats\\" + kBgra32Format);
        if (k.status() != ERROR_SUCCESS)
            return fromStatus(k.status());
    }
    {
        // "RL" at offset 0, every bit of both bytes compared.
        const BYTE pattern[] = {'R', 'L'};
        const BYTE mask[] = {0xFF, 0xFF};
        // Pattern 0 is the decoder's only pattern.
        Key k(cls + L"\\Patterns\\0");
        k.number(L"Position", 0)
            .number(L"Length", sizeof pattern)
            .bytes(L"Pattern", pattern, sizeof pattern)
            .bytes(L"Mask", mask, sizeof mask)
            .number(L"EndOfStream", 0);
        if (k.status() != ERROR_SUCCESS)
            return fromStatus(k.status());
    }
    // The category entry is written last, after every key it points to exists.
    Key entry(categoryEntryKey());
    entry.text(L"CLSID", guidText(kDecoderClsid)).text(L"FriendlyName", kFriendlyName);
    return fromStatus(entry.status());
}

// A missing key is no failure: unregistering twice succeeds.
HRESULT removeTree(const std::wstring& path) {
    // RegDeleteTreeW removes the key together with all its subkeys and values.
    const LSTATUS status = RegDeleteTreeW(HKEY_CLASSES_ROOT, path.c_str());
    return status == ERROR_FILE_NOT_FOUND ? S_OK : fromStatus(status);
}

} // namespace

} // namespace tarvo::wic

extern "C" {

STDAPI DllRegisterServer() {
    const HRESULT hr = tarvo::wic::registerDecoder();
    // The removal results are ignored, so the caller sees registerDecoder's error rather than a
    // cleanup one.
    if (FAILED(hr)) {
        // Nothing half-registered is left behind.
        tarvo::wic::removeTree(tarvo::wic::categoryEntryKey());
        tarvo::wic::removeTree(tarvo::wic::classKey());
    }
    return hr;
}

STDAPI DllUnregisterServer() {
    // Both keys are removed even when the first removal fails, and the first failure is the one
    // reported.
    const HRESULT first = tarvo::wic::removeTree(tarvo::wic::categoryEntryKey());
    const HRESULT second = tarvo::wic::removeTree(tarvo::wic::classKey());
    return FAILED(first) ? first : second;
}

} // extern "C"
