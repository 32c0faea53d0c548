/*
 * Implements the status bar's panels. Each StatusPanel keeps one line of text, draws it elided in
 * the middle inside its sunken frame, and signals when the text changes. StatusPanels places its
 * panels left to right by hand, without a layout, and recomputes their widths on each resize and
 * each text change.
 */
#include "status_panels.h"

#include "accessibility.h"

#include <QAccessible>
#include <QFontMetrics>
#include <QPainter>

#include <algorithm>

namespace tarvo {

namespace {

// Space between the frame and the text, on the left as on the right.
constexpr int kIndent = 2;

} // namespace

StatusPanel::StatusPanel(int preferredWidth, bool keepsWholeText, QWidget* parent)
    : QFrame(parent), FPreferredWidth(preferredWidth), FKeepsWholeText(keepsWholeText) {
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    resize(preferredWidth, height());
}

void StatusPanel::setText(const QString& text) {
    // An unchanged text returns early, so it is not repainted, announced again to assistive
    // technology or made to rearrange the row.
    if (text == FText) {
        return;
    }
    FText = text;
    update();
    // Assistive technology reads the panel's text as its name, and hears
    // each new text ("Image saved as RLE") as it comes.
    QAccessibleEvent event(this, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&event);
    announce(this, text);
    emit textChanged();
}

QRect StatusPanel::textRect() const {
    return contentsRect().adjusted(kIndent, 0, -kIndent, 0);
}

int StatusPanel::wholeTextWidth() const {
    const QMargins around = contentsMargins();
    // For example, frame margins of 1 and 1, indents of 2 and 2 and a text 50 pixels wide give
    // 1+1+4+50+1 = 57.
    return around.left() + around.right() + 2 * kIndent + fontMetrics().horizontalAdvance(FText) +
           1;
}

QString StatusPanel::shownText() const {
    return fontMetrics().elidedText(FText, Qt::ElideMiddle, textRect().width());
}

void StatusPanel::paintEvent(QPaintEvent* event) {
    QFrame::paintEvent(event);
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    painter.drawText(textRect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     shownText());
}

QSize StatusPanels::sizeHint() const {
    int width = 0;
    for (const StatusPanel* panel : FPanels) {
        width += panel->preferredWidth();
    }
    return {width, 20};
}

StatusPanel* StatusPanels::addPanel(int preferredWidth, bool keepsWholeText, const QString& name) {
    auto* panel = new StatusPanel(preferredWidth, keepsWholeText, this);
    panel->setObjectName(name);
    FPanels.push_back(panel);
    connect(panel, &StatusPanel::textChanged, this, &StatusPanels::arrange);
    // Arranging at once places the new panel before the row's next resize.
    arrange();
    return panel;
}

void StatusPanels::resizeEvent(QResizeEvent*) {
    arrange();
}

void StatusPanels::arrange() {
    QList<int> widths;
    int wanted = 0;
    for (const StatusPanel* panel : FPanels) {
        const int w = panel->keepsWholeText()
                          ? std::max(panel->preferredWidth(), panel->wholeTextWidth())
                          : panel->preferredWidth();
        widths.push_back(w);
        wanted += w;
    }
    // Take what is missing from the eliding panels first, then the others.
    int missing = wanted - width();
    for (const bool whole : {false, true}) {
        for (qsizetype i = 0; i < FPanels.size() && missing > 0; ++i) {
            if (FPanels[i]->keepsWholeText() == whole) {
                const int given = std::min(missing, widths[i]);
                widths[i] -= given;
                missing -= given;
            }
        }
    }
    int x = 0;
    for (qsizetype i = 0; i < FPanels.size(); ++i) {
        FPanels[i]->setGeometry(x, 0, widths[i], height());
        x += widths[i];
    }
}

} // namespace tarvo
