// The gdk-pixbuf loader's entry points and its one setting, for the module
// and for the fuzz target that drives the loader through the same vtable.
#pragma once

#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf.h>
#undef GDK_PIXBUF_ENABLE_BACKEND

#include "rle_decoder.h"

#include <cstdint>

namespace tarvo::pixbuf {

// Pictures with more pixels are refused from their header: the load path's
// own limit, the one our viewer and the Qt 5 plugin apply.
inline constexpr std::uint64_t kMaxPixels = rle::DecodeLimits{}.maxPixels;

} // namespace tarvo::pixbuf

extern "C" {
G_MODULE_EXPORT void fill_vtable(GdkPixbufModule* module);
G_MODULE_EXPORT void fill_info(GdkPixbufFormat* info);
}
