// The identities under which the codec is registered with the Windows
// Imaging Component: its container format, its decoder class and its
// vendor. They are ours and never change, since a host that remembers a
// container format (a picture library's index, say) keys it by this GUID.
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

} // namespace tarvo::wic
