// What the viewer's own widgets tell assistive technology (a screen reader,
// over AT-SPI on Linux): the picture area is a graphic named by the window,
// each status panel a label that reads its text and reports each change, the
// About box's web address a link that opens with the link's action. The
// lamp brings its own interface (controls/aled_accessible.h).
#pragma once

class QString;
class QWidget;

namespace tarvo {

// Registers the interfaces' factory; once, and harmlessly again.
void installViewerAccessibility();

// Has `text` spoken at once, as a message about `from` (a status panel's new
// text): an announcement, where Qt has them (6.8 on). Before, the panel's
// name change is what assistive technology hears.
void announce(QWidget* from, const QString& text);

} // namespace tarvo
