// The window manager's frame around the main window, in the screen's own
// pixels where the window system tells them. Qt gives the frame in logical
// pixels with each side rounded, so at a scale factor of 2 a 1-pixel border
// counts as 1 logical pixel (2 on screen), and sizes worked out from it miss
// the outer size asked for by a pixel or two.
#pragma once

#include <QMargins>
#include <QSize>

#include <optional>

class QWidget;

namespace tarvo {

// The frame's extents in device pixels as the window manager states them
// (_NET_FRAME_EXTENTS on X11), once the window is on screen; nullopt where
// the window system does not say (Wayland, offscreen, other systems).
std::optional<QMargins> deviceFrameMargins(const QWidget& window);

// The logical size of the client area inside an outer size of `outer`
// logical pixels, around which the window manager draws `frame` device
// pixels at `ratio` device pixels per logical pixel. Client sizes come in
// whole logical pixels, so the outer size in device pixels
// (client * ratio + frame) can miss outer * ratio: `roundUp` takes the
// nearest client size whose outer size is not smaller (the size a rule
// asks for), otherwise the nearest that is not larger (what fits the
// screen).
QSize clientSizeInside(QSize outer, QMargins frame, double ratio, bool roundUp);

} // namespace tarvo
