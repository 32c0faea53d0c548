/*
 * Reads the window manager's frame from the X server and works out client sizes around it.
 * deviceFrameMargins looks up the _NET_FRAME_EXTENTS atom, then reads that property on the window,
 * giving nullopt at any step that fails. clientSizeInside takes such margins and the scale factor
 * and picks a whole logical client size.
 */
#include "window_frame.h"

#include <QGuiApplication>
#include <QWidget>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#if defined(TARVO_HAVE_XCB)
#include <xcb/xcb.h>
#endif

namespace tarvo {

std::optional<QMargins> deviceFrameMargins(const QWidget& window) {
#if defined(TARVO_HAVE_XCB)
    // Qt offers no call for the frame in device pixels; on X11 the window
    // manager writes it on the window, as left, right, top, bottom.
    // Only Qt's own X11 platform: the offscreen one answers for X11 too,
    // without a connection of its own.
    if (QGuiApplication::platformName() != QLatin1String("xcb") || !window.isVisible() ||
        !window.windowHandle())
        return std::nullopt;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return std::nullopt;
    static constexpr char kName[] = "_NET_FRAME_EXTENTS";
    // Interned only if it exists; an atom no window manager has set comes back as XCB_NONE.
    const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 1, std::strlen(kName), kName),
                              nullptr),
        &std::free);
    if (!atom || atom->atom == XCB_NONE)
        return std::nullopt;
    const std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        xcb_get_property_reply(connection,
                               xcb_get_property(connection, 0,
                                                static_cast<xcb_window_t>(window.winId()),
                                                atom->atom, XCB_ATOM_CARDINAL, 0, 4),
                               nullptr),
        &std::free);
    // The length is in bytes: 16 means exactly four 32-bit values.
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) != 16)
        return std::nullopt;
    const auto* sides = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
    // The property lists left, right, top, bottom; QMargins takes left, top, right, bottom.
    return QMargins(static_cast<int>(sides[0]), static_cast<int>(sides[2]),
                    static_cast<int>(sides[1]), static_cast<int>(sides[3]));
#else
    Q_UNUSED(window);
    return std::nullopt;
#endif
}

QSize clientSizeInside(QSize outer, QMargins frame, double ratio, bool roundUp) {
    const auto side = [ratio, roundUp](int outerSide, int frameSide) {
        const double client = outerSide - frameSide / ratio;
        // For example, outer 800, frame 4 and ratio 1.5 give 797.33: rounding up gives 798 (1201
        // device pixels, not under 1200), rounding down gives 797 (1199.5). The 1e-9 keeps an
        // exact result such as 798.0 at ratio 2 from moving a pixel through floating-point error.
        return static_cast<int>(roundUp ? std::ceil(client - 1e-9) : std::floor(client + 1e-9));
    };
    return {side(outer.width(), frame.left() + frame.right()),
            side(outer.height(), frame.top() + frame.bottom())};
}

} // namespace tarvo
