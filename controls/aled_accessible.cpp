#include "aled_accessible.h"

#include "ALed.h"

namespace {

QAccessibleInterface* lampFactory(const QString& className, QObject* object) {
    if (className == QLatin1String("ThhALed") && object && object->isWidgetType()) {
        return new ThhALedAccessible(static_cast<ThhALed*>(object));
    }
    return nullptr;
}

} // namespace

// A read-only check box: the role whose checked state every screen reader
// speaks as on or off. Qt's indicator role would say it better, but its
// AT-SPI bridge passes that on as an unknown role, which a screen reader
// skips. The lamp takes no input and no focus, and says so.
ThhALedAccessible::ThhALedAccessible(ThhALed* led) : QAccessibleWidget(led, QAccessible::CheckBox) {
}

ThhALed* ThhALedAccessible::led() const {
    return static_cast<ThhALed*>(widget());
}

QAccessible::State ThhALedAccessible::state() const {
    QAccessible::State s = QAccessibleWidget::state();
    s.checkable = true;
    s.checked = led()->Value();
    s.readOnly = true;
    s.focusable = false;
    return s;
}

QString ThhALedAccessible::text(QAccessible::Text t) const {
    switch (t) {
    case QAccessible::Name: {
        // The accessible name, else the text of the label the lamp is the
        // buddy of ("Compressed" in the viewer), else what it is.
        const QString name = QAccessibleWidget::text(QAccessible::Name);
        return name.isEmpty() ? ThhALed::tr("Lamp") : name;
    }
    case QAccessible::Value:
        return led()->Value() ? ThhALed::tr("on") : ThhALed::tr("off");
    default:
        return QAccessibleWidget::text(t);
    }
}

void ThhALedAccessible::install() {
    static const bool installed = [] {
        QAccessible::installFactory(lampFactory);
        return true;
    }();
    Q_UNUSED(installed);
}
