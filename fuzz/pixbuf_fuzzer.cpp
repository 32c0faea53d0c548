// The gdk-pixbuf loader's incremental path on arbitrary bytes, driven
// through the vtable it gives gdk-pixbuf: begin, the input in chunks whose
// sizes come from the input's first byte, stop. Every load must end with a
// picture of the header's size or an error, never both and never neither,
// and free everything it made (the leak checker sees the rest).
#include "fuzz_check.h"
#include "tarvo_pixbuf.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace {

struct Seen {
    GdkPixbuf* pixbuf = nullptr;
    int sizeWidth = -1, sizeHeight = -1;
    int updatedPixels = 0;
};

void onSize(gint* width, gint* height, gpointer data) {
    auto* seen = static_cast<Seen*>(data);
    TARVO_FUZZ_CHECK(seen->sizeWidth == -1); // once
    seen->sizeWidth = *width;
    seen->sizeHeight = *height;
}

void onPrepared(GdkPixbuf* pixbuf, GdkPixbufAnimation* animation, gpointer data) {
    auto* seen = static_cast<Seen*>(data);
    TARVO_FUZZ_CHECK(pixbuf && !animation && !seen->pixbuf);
    seen->pixbuf = GDK_PIXBUF(g_object_ref(pixbuf));
}

void onUpdated(GdkPixbuf* pixbuf, int x, int y, int width, int height, gpointer data) {
    auto* seen = static_cast<Seen*>(data);
    TARVO_FUZZ_CHECK(pixbuf == seen->pixbuf);
    TARVO_FUZZ_CHECK(x >= 0 && y >= 0 && x + width <= gdk_pixbuf_get_width(pixbuf) &&
                     y + height <= gdk_pixbuf_get_height(pixbuf));
    seen->updatedPixels += width * height;
}

// The same bound as the other targets: no single input takes a second.
constexpr std::uint64_t kFuzzMaxHeaderPixels = std::uint64_t{1} << 16;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    // The first byte sets the chunk size (1 to 256); the rest is the file.
    const std::size_t chunk = std::size_t{data[0]} + 1;
    const std::uint8_t* file = data + 1;
    const std::size_t length = size - 1;
    if (length >= 8 &&
        std::uint64_t(file[4] | file[5] << 8) * std::uint64_t(file[6] | file[7] << 8) >
            kFuzzMaxHeaderPixels)
        return 0; // big pictures are the decoder target's; here the path matters

    GdkPixbufModule module{};
    fill_vtable(&module);
    Seen seen;
    GError* error = nullptr;
    gpointer context = module.begin_load(onSize, onPrepared, onUpdated, &seen, &error);
    TARVO_FUZZ_CHECK(context && !error);
    bool ok = true;
    for (std::size_t at = 0; ok && at < length; at += chunk)
        ok = module.load_increment(context, file + at, guint(std::min(chunk, length - at)), &error);
    TARVO_FUZZ_CHECK(ok == (error == nullptr));
    // gdk-pixbuf stops a load whose increment failed too, without an error
    // location.
    const bool stopped = module.stop_load(context, ok ? &error : nullptr);
    ok = ok && stopped;
    TARVO_FUZZ_CHECK(ok == (error == nullptr));

    const bool compressed = length >= 12 && file[0] == 'R' && file[1] == 'L';
    if (ok) {
        TARVO_FUZZ_CHECK(compressed);
        TARVO_FUZZ_CHECK(seen.pixbuf);
        const int width = file[4] | file[5] << 8;
        const int height = file[6] | file[7] << 8;
        TARVO_FUZZ_CHECK(seen.sizeWidth == width && seen.sizeHeight == height);
        TARVO_FUZZ_CHECK(gdk_pixbuf_get_width(seen.pixbuf) == width);
        TARVO_FUZZ_CHECK(gdk_pixbuf_get_height(seen.pixbuf) == height);
        TARVO_FUZZ_CHECK(seen.updatedPixels == width * height);
    } else {
        TARVO_FUZZ_CHECK(!seen.pixbuf);
        g_error_free(error);
    }
    if (seen.pixbuf)
        g_object_unref(seen.pixbuf);
    return 0;
}
