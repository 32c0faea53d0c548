// What assistive technology (a screen reader, over AT-SPI on Linux) learns of
// a ThhALed: a read-only check box named by its accessible name, or by the
// label whose buddy it is, with its Value as the checked state and as the
// value text "on" or "off". The lamp reports each change of Value as a change of
// that state. Installed by the first ThhALed, so every program that uses
// the control gets it.
#pragma once

#include <QAccessibleWidget>

class ThhALed;

class ThhALedAccessible final : public QAccessibleWidget {
public:
    explicit ThhALedAccessible(ThhALed* led);

    QAccessible::State state() const override;
    QString text(QAccessible::Text t) const override;

    // Registers the factory that gives each ThhALed this interface; once,
    // and harmlessly again.
    static void install();

private:
    ThhALed* led() const;
};
