#include "window_font.h"

#include <QStringList>

namespace tarvo {

QFont windowFont() {
    const QString family = QStringLiteral("MS Sans Serif");
    // Without these, a system without the font falls back to its default
    // sans serif, which on Linux is often much wider.
    QFont::insertSubstitutions(family,
                               {QStringLiteral("Microsoft Sans Serif"), QStringLiteral("Tahoma"),
                                QStringLiteral("Arial"), QStringLiteral("Liberation Sans"),
                                QStringLiteral("DejaVu Sans Condensed")});
    QFont font(family);
    font.setStyleHint(QFont::SansSerif);
    font.setPointSize(8);
    return font;
}

} // namespace tarvo
