// The main window's status bar panels: sunken fields side by side, each with
// a preferred width, that make room for one another when the bar is narrower
// than they would like.
#pragma once

#include <QFrame>
#include <QList>
#include <QString>
#include <QWidget>

namespace tarvo {

// One panel: a sunken field with one line of text. A panel that does not
// keep its whole text shows it elided in the middle when it is narrower than
// the text, so both ends of a path (the folder's start, the file's name)
// stay in sight.
class StatusPanel : public QFrame {
    Q_OBJECT

public:
    StatusPanel(int preferredWidth, bool keepsWholeText, QWidget* parent = nullptr);

    QString text() const { return FText; }
    void setText(const QString& text);

    int preferredWidth() const { return FPreferredWidth; }
    bool keepsWholeText() const { return FKeepsWholeText; }
    // The width at which the whole text shows.
    int wholeTextWidth() const;
    // The text as the panel draws it at its present width.
    QString shownText() const;

signals:
    void textChanged();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QRect textRect() const;

    QString FText;
    int FPreferredWidth;
    bool FKeepsWholeText;
};

// The row of panels, in a holder without a layout that asks for no minimum
// width, so that the panels never widen the window. At its full width each
// panel takes its preferred width, widened to its whole text when it keeps
// it; when the row is narrower, the panels that elide give way first, in
// order, and the others only once those are gone.
class StatusPanels : public QWidget {
    Q_OBJECT

public:
    explicit StatusPanels(QWidget* parent = nullptr) : QWidget(parent) {}
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {0, 0}; }

    StatusPanel* addPanel(int preferredWidth, bool keepsWholeText, const QString& name);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void arrange();

    QList<StatusPanel*> FPanels;
};

} // namespace tarvo
