// The identities under which the codec is registered with the Windows
// Imaging Component: its container format, its decoder class and its
// vendor. They are ours and never change, since a host that remembers a
// container format (a picture library's index, say) keys it by this GUID.
// Also the system's identities our Windows programs use, and the one COM
// pointer they hold them by.
#pragma once

#include <guiddef.h>

namespace tarvo::wic {

// {234d5d0e-2730-46fa-86cb-f175bb6b4964}
inline constexpr GUID kContainerFormat = {
    0x234d5d0e, 0x2730, 0x46fa, {0x86, 0xcb, 0xf1, 0x75, 0xbb, 0x6b, 0x49, 0x64}};
// {f2600b44-1049-4135-9a17-6764b194a8f0}
inline constexpr GUID kDecoderClsid = {
    0xf2600b44, 0x1049, 0x4135, {0x9a, 0x17, 0x67, 0x64, 0xb1, 0x94, 0xa8, 0xf0}};
// {54d18fce-19f9-47c9-af05-ba311d2850db}
inline constexpr GUID kVendor = {
    0x54d18fce, 0x19f9, 0x47c9, {0xaf, 0x05, 0xba, 0x31, 0x1d, 0x28, 0x50, 0xdb}};

// The system's, defined here rather than taken from libuuid, so that the
// programs need no import library for them.
inline constexpr GUID kImagingFactory = {
    0xcacaf262, 0x9370, 0x4615, {0xa1, 0x3b, 0x9f, 0x55, 0x39, 0xda, 0x4c, 0x0a}};
inline constexpr GUID kBmpContainer = {
    0x0af1d87e, 0xfcfe, 0x4188, {0xbd, 0xeb, 0xa7, 0x90, 0x64, 0x71, 0xcb, 0xe3}};
inline constexpr GUID kBgra32 = {
    0x6fddc324, 0x4e03, 0x4bfe, {0xb1, 0x85, 0x3d, 0x77, 0x76, 0x8d, 0xc9, 0x0f}};
inline constexpr GUID kBgr24 = {
    0x6fddc324, 0x4e03, 0x4bfe, {0xb1, 0x85, 0x3d, 0x77, 0x76, 0x8d, 0xc9, 0x0c}};

// Holds one reference of a COM object, released when it goes.
template <class T> struct Com {
    T* p = nullptr;
    Com() = default;
    Com(const Com&) = delete;
    Com& operator=(const Com&) = delete;
    ~Com() {
        if (p)
            p->Release();
    }
    T** out() { return &p; }
    T* operator->() const { return p; }
};

} // namespace tarvo::wic
