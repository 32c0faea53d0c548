#include "accessibility.h"

#include "About.h"
#include "image_area.h"
#include "status_panels.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QString>
#include <QWidget>

namespace tarvo {

namespace {

// A status panel reads as a label whose name is its text.
class StatusPanelAccessible final : public QAccessibleWidget {
public:
    explicit StatusPanelAccessible(StatusPanel* panel)
        : QAccessibleWidget(panel, QAccessible::StaticText) {}

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) {
            return static_cast<StatusPanel*>(widget())->text();
        }
        return QAccessibleWidget::text(t);
    }
};

// The web address: a link named by its text, opened by its one action as by
// a click or the Return key.
class LinkLabelAccessible final : public QAccessibleWidget {
public:
    explicit LinkLabelAccessible(TLinkLabel* label) : QAccessibleWidget(label, QAccessible::Link) {}

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) {
            return static_cast<TLinkLabel*>(widget())->text();
        }
        return QAccessibleWidget::text(t);
    }
    QStringList actionNames() const override {
        return {QAccessibleActionInterface::pressAction(),
                QAccessibleActionInterface::setFocusAction()};
    }
    void doAction(const QString& action) override {
        if (action == QAccessibleActionInterface::pressAction()) {
            static_cast<TLinkLabel*>(widget())->click();
            return;
        }
        QAccessibleWidget::doAction(action);
    }
};

QAccessibleInterface* viewerFactory(const QString& className, QObject* object) {
    if (!object || !object->isWidgetType()) {
        return nullptr;
    }
    if (className == QLatin1String("tarvo::StatusPanel")) {
        return new StatusPanelAccessible(static_cast<StatusPanel*>(object));
    }
    if (className == QLatin1String("TLinkLabel")) {
        return new LinkLabelAccessible(static_cast<TLinkLabel*>(object));
    }
    if (className == QLatin1String("tarvo::ImageArea")) {
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Graphic);
    }
    return nullptr;
}

} // namespace

void installViewerAccessibility() {
    static const bool installed = [] {
        QAccessible::installFactory(viewerFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

void announce(QWidget* from, const QString& text) {
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
    QAccessibleAnnouncementEvent event(from, text);
    QAccessible::updateAccessibility(&event);
#else
    // Qt before 6.8 has no announcement: the name change that the panel
    // reports with its new text is what assistive technology hears of.
    Q_UNUSED(from);
    Q_UNUSED(text);
#endif
}

} // namespace tarvo
