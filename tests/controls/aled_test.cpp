// The lamp control: its bitmaps, sizes, recolouring (read from the rendered
// control), its blink state machine driven through Tick, and its notifications.
#include "ALed.h"
#include "flood_fill.h"

#include <QAccessible>
#include <QApplication>
#include <QEnterEvent>
#include <QFile>
#include <QHelpEvent>
#include <QLabel>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolTip>

#include <memory>

namespace {

// How long a wait for a tick or a tooltip may take before it counts as
// hung: far beyond what it takes on a busy machine, as the other suites'
// children get (tests/common/process_run.h).
constexpr int kHangMilliseconds = 20 * 60 * 1000;

constexpr QRgb kLime = 0xFF00FF00;
constexpr QRgb kSilver = 0xFFC0C0C0;
constexpr QRgb kBlack = 0xFF000000;
constexpr QRgb kWhite = 0xFFFFFFFF;
constexpr QRgb kGrey = 0xFF808080;

using Style = ThhALed::TLEDStyle;

struct StyleCase {
    const char* name;
    Style style;
    QSize size;
};

const StyleCase kStyles[] = {
    {"SM", ThhALed::LEDSmall, {16, 16}},     {"LG", ThhALed::LEDLarge, {22, 22}},
    {"SQSM", ThhALed::LEDSqSmall, {16, 16}}, {"SQLG", ThhALed::LEDSqLarge, {22, 22}},
    {"VT", ThhALed::LEDVertical, {16, 22}},  {"HZ", ThhALed::LEDHorizontal, {22, 16}},
};

// One row per bitmap: the style, its control size and the border choice.
void addStyleRows() {
    QTest::addColumn<Style>("style");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("bordered");
    for (const StyleCase& c : kStyles) {
        QTest::addRow("B%s", c.name) << c.style << c.size << true;
        QTest::addRow("N%s", c.name) << c.style << c.size << false;
    }
}

QImage rendered(ThhALed& led) {
    return led.grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

QRgb centreOf(const QImage& image) {
    return image.pixel(image.width() / 2, image.height() / 2);
}

qsizetype countOf(const QImage& image, QRgb colour) {
    qsizetype n = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            n += image.pixel(x, y) == colour ? 1 : 0;
        }
    }
    return n;
}

QList<QRgb> neighbours(const QImage& image, int x, int y) {
    QList<QRgb> result;
    for (const QPoint& d : {QPoint(1, 0), QPoint(-1, 0), QPoint(0, 1), QPoint(0, -1)}) {
        const QPoint p(x + d.x(), y + d.y());
        result << (image.valid(p) ? image.pixel(p) : 0u); // 0: outside the image
    }
    return result;
}

QString hex(QRgb colour) {
    return QString::number(colour, 16);
}

} // namespace

class ALedTest : public QObject {
    Q_OBJECT
private slots:
    void defaults_data();
    void defaults();
    void bitmapsKeepTheirColourAreas_data() { addStyleRows(); }
    void bitmapsKeepTheirColourAreas();
    void styleGivesSizeAndBitmap_data() { addStyleRows(); }
    void styleGivesSizeAndBitmap();
    void recolouring_data() { addStyleRows(); }
    void recolouring();
    void defaultBorderColourBlendsWithWindow();
    void paintStretchesToClientRect();

    void litSteadyAndUnlit();
    void blinkingFlipsOnTick();
    void blinkSwitchedWhileLit();
    void startAndStopBlinkDirectly();
    void colourChangeWhileBlinkingRestartsLit_data();
    void colourChangeWhileBlinkingRestartsLit();
    void unchangedSettersDoNothing();
    void intervalReachesRunningTimer();
    void timerEndsWithControl();
    void realTimerBlinksUntilSwitchedOff();

    void mouseEnterAndLeave();
    void click();
    void showHint();

    void accessibleNameAndRole();
    void accessibleStateFollowsValue();
};

void ALedTest::defaults_data() {
    QTest::addColumn<QByteArray>("property");
    QTest::addColumn<QVariant>("expected");
    QTest::newRow("TrueColor") << QByteArray("TrueColor") << QVariant(QColor(0x00, 0xFF, 0x00));
    QTest::newRow("FalseColor") << QByteArray("FalseColor") << QVariant(QColor(0xC0, 0xC0, 0xC0));
    QTest::newRow("BorderColor") << QByteArray("BorderColor")
                                 << QVariant(QApplication::palette().color(QPalette::Button));
    QTest::newRow("Blink") << QByteArray("Blink") << QVariant(true);
    QTest::newRow("Bordered") << QByteArray("Bordered") << QVariant(true);
    QTest::newRow("Value") << QByteArray("Value") << QVariant(false);
    QTest::newRow("Interval") << QByteArray("Interval") << QVariant(1000);
    QTest::newRow("LEDStyle") << QByteArray("LEDStyle") << QVariant::fromValue(ThhALed::LEDSmall);
    QTest::newRow("ShowHint") << QByteArray("ShowHint") << QVariant(true);
}

void ALedTest::defaults() {
    QFETCH(QByteArray, property);
    QFETCH(QVariant, expected);
    QWidget window;
    ThhALed led(&window);
    QCOMPARE(led.property(property.constData()), expected);
    QCOMPARE(led.size(), QSize(16, 16));
    QCOMPARE(led.showing(), 1);
    QVERIFY(!led.blinkTimer());
}

// The recolouring relies on these areas of each bitmap; a redrawn bitmap that
// breaks one would leak a fill or leave lime showing.
void ALedTest::bitmapsKeepTheirColourAreas() {
    QFETCH(Style, style);
    QFETCH(QSize, size);
    QFETCH(bool, bordered);
    const QString path = ThhALed::bitmapPath(style, bordered);

    QFile file(path);
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(path));
    const QByteArray bytes = file.readAll();
    QVERIFY(bytes.startsWith("BM"));
    QCOMPARE(bytes.at(28), char(4)); // 16 colours, 4 bits per pixel

    QImage image(path, "BMP");
    QCOMPARE(image.size(), size);
    image.convertTo(QImage::Format_ARGB32);
    const int w = image.width();
    const int h = image.height();

    // The lens: lime at the centre, one connected area, closed in by black
    // (or the glint) on every side.
    QCOMPARE(hex(image.pixel(w / 2, h / 2)), hex(kLime));
    QImage lens = image;
    QCOMPARE(tarvo::floodFillSurface(lens, QPoint(w / 2, h / 2), kLime, 0xFFFF0000),
             countOf(image, kLime));
    bool glint = false;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const QRgb pixel = image.pixel(x, y);
            if (pixel == kLime) {
                for (const QRgb n : neighbours(image, x, y)) {
                    QVERIFY2(n == kLime || n == kWhite || n == kBlack,
                             qPrintable(QStringLiteral("lens open at %1,%2").arg(x).arg(y)));
                }
            } else if (pixel == kWhite && neighbours(image, x, y).contains(kLime)) {
                glint = true;
                for (const QRgb n : neighbours(image, x, y)) {
                    QVERIFY(n == kLime || n == kWhite);
                }
            }
        }
    }
    QVERIFY2(glint, "no white glint inside the lens");

    if (bordered) {
        // Raised frame: white top and left, grey bottom and right.
        for (int x = 0; x < w - 1; ++x) {
            QCOMPARE(hex(image.pixel(x, 0)), hex(kWhite));
            QCOMPARE(hex(image.pixel(x, h - 1)), hex(kGrey));
        }
        for (int y = 0; y < h - 1; ++y) {
            QCOMPARE(hex(image.pixel(0, y)), hex(kWhite));
            QCOMPARE(hex(image.pixel(w - 1, y)), hex(kGrey));
        }
    } else {
        // Surround: all the silver is one area, it reaches the top-left corner
        // and it covers the whole edge, so a border fill leaves no frame.
        QImage surround = image;
        QCOMPARE(tarvo::floodFillSurface(surround, QPoint(0, 0), kSilver, 0xFFFF0000),
                 countOf(image, kSilver));
        for (int x = 0; x < w; ++x) {
            QCOMPARE(hex(image.pixel(x, 0)), hex(kSilver));
            QCOMPARE(hex(image.pixel(x, h - 1)), hex(kSilver));
        }
        for (int y = 0; y < h; ++y) {
            QCOMPARE(hex(image.pixel(0, y)), hex(kSilver));
            QCOMPARE(hex(image.pixel(w - 1, y)), hex(kSilver));
        }
    }
}

void ALedTest::styleGivesSizeAndBitmap() {
    QFETCH(Style, style);
    QFETCH(QSize, size);
    QFETCH(bool, bordered);
    QWidget window;
    ThhALed led(&window);
    // Set in both orders, so that each setter rebuilds with the other's value.
    led.SetBordered(bordered);
    led.SetLEDStyle(style);
    QCOMPARE(led.size(), size);
    QCOMPARE(led.sizeHint(), size);
    QCOMPARE(led.bitmapOn().size(), size);
    QCOMPARE(led.bitmapOff().size(), size);

    const QImage expected = QImage(ThhALed::bitmapPath(style, bordered), "BMP");
    ThhALed other(&window);
    other.SetLEDStyle(style);
    other.SetBordered(bordered);
    QCOMPARE(other.size(), size);
    // The frame (or its absence) and the outline come from the bitmap as it is.
    const QImage a = rendered(led);
    const QImage b = rendered(other);
    QCOMPARE(a, b);
    QCOMPARE(hex(a.pixel(0, 0)),
             hex(bordered ? kWhite : QApplication::palette().button().color().rgba()));
    QCOMPARE(hex(a.pixel(size.width() - 1, size.height() - 1)),
             hex(bordered ? kGrey : QApplication::palette().button().color().rgba()));
    QCOMPARE(countOf(a, kBlack), countOf(expected.convertToFormat(QImage::Format_ARGB32), kBlack));
}

void ALedTest::recolouring() {
    QFETCH(Style, style);
    QFETCH(bool, bordered);
    const QColor trueColor(0xE0, 0x10, 0x10);
    const QColor falseColor(0x40, 0x20, 0x10);
    const QColor borderColor(0x33, 0x66, 0x99);

    QWidget window;
    ThhALed led(&window);
    led.SetLEDStyle(style);
    led.SetBordered(bordered);
    led.SetBlink(false);
    led.SetTrueColor(trueColor);
    led.SetFalseColor(falseColor);
    led.SetBorderColor(borderColor);

    const QImage unlit = rendered(led);
    led.SetValue(true);
    const QImage lit = rendered(led);

    QCOMPARE(hex(centreOf(unlit)), hex(falseColor.rgba()));
    QCOMPARE(hex(centreOf(lit)), hex(trueColor.rgba()));
    const int w = lit.width();
    const int h = lit.height();
    for (const QImage& image : {unlit, lit}) {
        // The whole lens is recoloured, nothing else is.
        QCOMPARE(countOf(image, kLime), qsizetype(0));
        QVERIFY(countOf(image, kWhite) > 0); // the glint
        QVERIFY(countOf(image, kBlack) > 0); // the outline
        if (bordered) {
            QCOMPARE(hex(image.pixel(0, 0)), hex(kWhite));
            QCOMPARE(hex(image.pixel(w - 1, h - 1)), hex(kGrey));
            QCOMPARE(countOf(image, borderColor.rgba()), qsizetype(0));
        } else {
            QCOMPARE(hex(image.pixel(0, 0)), hex(borderColor.rgba()));
            QCOMPARE(hex(image.pixel(w - 1, h - 1)), hex(borderColor.rgba()));
            QCOMPARE(countOf(image, kSilver), qsizetype(0));
        }
    }
    // The lens fill stays inside the outline: lit and unlit differ only there.
    QCOMPARE(countOf(lit, trueColor.rgba()), countOf(unlit, falseColor.rgba()));
}

void ALedTest::defaultBorderColourBlendsWithWindow() {
    // The default unlit lens is silver, the very colour of the surround it
    // sits in: the border fill must still stop at the outline.
    QWidget window;
    ThhALed led(&window);
    led.SetBordered(false);
    const QRgb face = window.palette().color(QPalette::Button).rgba();
    QVERIFY(face != kSilver);
    const QImage image = rendered(led);
    QCOMPARE(hex(image.pixel(0, 0)), hex(face));
    QCOMPARE(hex(centreOf(image)), hex(kSilver));
}

void ALedTest::paintStretchesToClientRect() {
    QWidget window;
    ThhALed led(&window);
    led.SetBlink(false);
    led.SetValue(true);
    led.resize(64, 64);
    const QImage image = rendered(led);
    QCOMPARE(image.size(), QSize(64, 64));
    const QImage& bitmap = led.bitmapOn();
    for (int y = 0; y < bitmap.height(); ++y) {
        for (int x = 0; x < bitmap.width(); ++x) {
            QCOMPARE(hex(image.pixel(4 * x + 2, 4 * y + 2)), hex(bitmap.pixel(x, y)));
        }
    }
}

void ALedTest::litSteadyAndUnlit() {
    QWidget window;
    ThhALed led(&window);
    led.SetBlink(false);
    led.SetValue(true);
    QCOMPARE(led.showing(), 0);
    QVERIFY(!led.blinkTimer());
    QCOMPARE(hex(centreOf(rendered(led))), hex(kLime));

    led.SetValue(false);
    QCOMPARE(led.showing(), 1);
    QVERIFY(!led.blinkTimer());
    QCOMPARE(hex(centreOf(rendered(led))), hex(kSilver));
}

void ALedTest::blinkingFlipsOnTick() {
    QWidget window;
    ThhALed led(&window);
    QSignalSpy ticks(&led, &ThhALed::OnTimer);
    led.SetValue(true);
    QCOMPARE(led.showing(), 0);
    QVERIFY(led.blinkTimer());
    QVERIFY(led.blinkTimer()->isActive());
    QCOMPARE(led.blinkTimer()->interval(), 1000);
    QCOMPARE(hex(centreOf(rendered(led))), hex(kLime));

    led.Tick();
    QCOMPARE(led.showing(), 1);
    QCOMPARE(hex(centreOf(rendered(led))), hex(kSilver));
    QCOMPARE(ticks.count(), 1);
    QCOMPARE(ticks.at(0).at(0).value<ThhALed*>(), &led);

    led.Tick();
    QCOMPARE(led.showing(), 0);
    QCOMPARE(hex(centreOf(rendered(led))), hex(kLime));
    QCOMPARE(ticks.count(), 2);

    led.Tick();
    led.SetValue(false);
    QVERIFY(!led.blinkTimer());
    QCOMPARE(led.showing(), 1);
}

void ALedTest::blinkSwitchedWhileLit() {
    QWidget window;
    ThhALed led(&window);
    led.SetValue(true);
    led.Tick(); // in the unlit phase
    led.SetBlink(false);
    QVERIFY(!led.blinkTimer());
    QCOMPARE(led.showing(), 0); // steady lit, not stuck in the unlit phase

    led.SetBlink(true);
    QVERIFY(led.blinkTimer());
    QCOMPARE(led.showing(), 0);

    led.SetValue(false);
    led.SetBlink(false);
    led.SetBlink(true); // unlit: blinking waits for the lamp to light
    QVERIFY(!led.blinkTimer());
    QCOMPARE(led.showing(), 1);
}

void ALedTest::startAndStopBlinkDirectly() {
    QWidget window;
    ThhALed led(&window);
    led.SetBlink(false);
    led.SetValue(true);
    led.Tick();
    QCOMPARE(led.showing(), 1);

    led.StartBlink(); // always begins with the lit phase
    QCOMPARE(led.showing(), 0);
    QCOMPARE(hex(centreOf(rendered(led))), hex(kLime));
    const QTimer* timer = led.blinkTimer();
    QVERIFY(timer);
    led.StartBlink(); // a second start keeps the running timer
    QCOMPARE(led.blinkTimer(), timer);

    led.StopBlink();
    QVERIFY(!led.blinkTimer());
    QCOMPARE(led.showing(), 0);
}

void ALedTest::colourChangeWhileBlinkingRestartsLit_data() {
    QTest::addColumn<QByteArray>("property");
    QTest::addColumn<bool>("bordered");
    QTest::newRow("TrueColor") << QByteArray("TrueColor") << true;
    QTest::newRow("FalseColor") << QByteArray("FalseColor") << true;
    QTest::newRow("BorderColor") << QByteArray("BorderColor") << false;
}

void ALedTest::colourChangeWhileBlinkingRestartsLit() {
    QFETCH(QByteArray, property);
    QFETCH(bool, bordered);
    const QColor colour(0x12, 0x34, 0x56);
    QWidget window;
    ThhALed led(&window);
    led.SetBordered(bordered);
    led.SetValue(true);
    led.Tick();
    QCOMPARE(led.showing(), 1);
    const QPointer<const QTimer> before = led.blinkTimer();

    QVERIFY(led.setProperty(property.constData(), colour));
    QCOMPARE(led.property(property.constData()).value<QColor>(), colour);
    QVERIFY(led.Blink());
    QCOMPARE(led.showing(), 0);
    QVERIFY(led.blinkTimer());
    QVERIFY(led.blinkTimer() != before); // a new timer, so a whole lit phase
    QVERIFY(led.blinkTimer()->isActive());
    QVERIFY(!before || !before->isActive());
    const QImage lit = rendered(led);
    QCOMPARE(hex(centreOf(lit)), hex(led.TrueColor().rgba()));
    if (!bordered) {
        QCOMPARE(hex(lit.pixel(0, 0)), hex(led.BorderColor().rgba()));
    }
    led.Tick();
    QCOMPARE(hex(centreOf(rendered(led))), hex(led.FalseColor().rgba()));

    // Unlit with Blink on: the change makes no timer.
    led.SetValue(false);
    QVERIFY(led.setProperty(property.constData(), QColor(0x65, 0x43, 0x21)));
    QVERIFY(!led.blinkTimer());
    QCOMPARE(led.showing(), 1);
    QVERIFY(led.Blink());
}

void ALedTest::unchangedSettersDoNothing() {
    QWidget window;
    ThhALed led(&window);
    led.SetValue(true);
    led.Tick();
    const QTimer* timer = led.blinkTimer();
    led.resize(40, 40); // a rebuild would size it back to 16 x 16

    led.SetValue(true);
    led.SetBlink(true);
    led.SetTrueColor(QColor(0x00, 0xFF, 0x00));
    led.SetFalseColor(QColor(0xC0, 0xC0, 0xC0));
    led.SetBorderColor(QApplication::palette().color(QPalette::Button));
    led.SetLEDStyle(ThhALed::LEDSmall);
    led.SetBordered(true);

    QCOMPARE(led.showing(), 1);
    QCOMPARE(led.blinkTimer(), timer);
    QCOMPARE(led.size(), QSize(40, 40));
}

void ALedTest::intervalReachesRunningTimer() {
    QWidget window;
    ThhALed led(&window);
    led.SetInterval(250);
    QVERIFY(!led.blinkTimer());
    led.SetValue(true);
    QCOMPARE(led.blinkTimer()->interval(), 250);

    led.SetInterval(40);
    QCOMPARE(led.blinkTimer()->interval(), 40);
    QVERIFY(led.blinkTimer()->isActive());

    // A zero interval would tick on every pass of the event loop; the lamp
    // holds still instead, and blinks again once given an interval.
    led.SetInterval(0);
    QVERIFY(led.blinkTimer());
    QVERIFY(!led.blinkTimer()->isActive());
    led.SetInterval(100);
    QVERIFY(led.blinkTimer()->isActive());
    QCOMPARE(led.blinkTimer()->interval(), 100);
}

void ALedTest::timerEndsWithControl() {
    QWidget window;
    auto led = std::make_unique<ThhALed>(&window);
    led->SetValue(true);
    const QPointer<const QTimer> running = led->blinkTimer();
    QVERIFY(running);

    led->SetValue(false);
    QVERIFY(!running || !running->isActive()); // stopped at once, freed soon after
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(running.isNull());

    led->SetValue(true);
    const QPointer<const QTimer> second = led->blinkTimer();
    QVERIFY(second);
    led.reset();
    QVERIFY(second.isNull());
}

void ALedTest::realTimerBlinksUntilSwitchedOff() {
    QWidget window;
    ThhALed led(&window);
    led.SetInterval(20);
    QList<int> phases;
    // Switching the lamp off from inside OnTimer ends the timer that is
    // delivering the tick.
    connect(&led, &ThhALed::OnTimer, &led, [&](ThhALed* sender) {
        phases << sender->showing();
        if (phases.size() == 3) {
            sender->SetValue(false);
        }
    });
    led.SetValue(true);
    QCOMPARE(led.showing(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(phases.size(), 3, kHangMilliseconds);
    QCOMPARE(phases, (QList<int>{1, 0, 1}));
    QVERIFY(!led.blinkTimer());
    QTest::qWait(100); // five intervals: no tick may come now
    QCOMPARE(phases.size(), 3);
    QCOMPARE(led.showing(), 1);
}

void ALedTest::mouseEnterAndLeave() {
    QWidget window;
    ThhALed led(&window);
    QSignalSpy entered(&led, &ThhALed::OnMouseEnter);
    QSignalSpy left(&led, &ThhALed::OnMouseLeave);
    QEnterEvent enter(QPointF(3, 3), QPointF(3, 3), QPointF(3, 3));
    QCoreApplication::sendEvent(&led, &enter);
    QCOMPARE(entered.count(), 1);
    QCOMPARE(entered.at(0).at(0).value<ThhALed*>(), &led);
    QCOMPARE(left.count(), 0);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&led, &leave);
    QCOMPARE(left.count(), 1);
    QCOMPARE(left.at(0).at(0).value<ThhALed*>(), &led);
}

void ALedTest::click() {
    QWidget window;
    ThhALed led(&window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QSignalSpy clicks(&led, &ThhALed::OnClick);

    QTest::mouseClick(&led, Qt::LeftButton, {}, QPoint(8, 8));
    QCOMPARE(clicks.count(), 1);
    QCOMPARE(clicks.at(0).at(0).value<ThhALed*>(), &led);

    QTest::mouseClick(&led, Qt::RightButton, {}, QPoint(8, 8));
    QTest::mousePress(&led, Qt::LeftButton, {}, QPoint(8, 8));
    QTest::mouseRelease(&led, Qt::LeftButton, {}, QPoint(30, 30)); // let go off the lamp
    QCOMPARE(clicks.count(), 1);
}

void ALedTest::showHint() {
    QWidget window;
    ThhALed led(&window);
    led.setToolTip(QStringLiteral("Compressed"));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QPoint at(4, 4);

    QHelpEvent shown(QEvent::ToolTip, at, led.mapToGlobal(at));
    QCoreApplication::sendEvent(&led, &shown);
    QTRY_COMPARE_WITH_TIMEOUT(QToolTip::text(), QStringLiteral("Compressed"), kHangMilliseconds);
    QToolTip::hideText();
    QTRY_VERIFY_WITH_TIMEOUT(QToolTip::text().isEmpty(), kHangMilliseconds);

    led.SetShowHint(false);
    QHelpEvent suppressed(QEvent::ToolTip, at, led.mapToGlobal(at));
    QCoreApplication::sendEvent(&led, &suppressed);
    QTest::qWait(50);
    QVERIFY(QToolTip::text().isEmpty());
}

// Assistive technology asks the lamp's interface for its name: the
// accessible name when set, else the label it is the buddy of, else a word.
void ALedTest::accessibleNameAndRole() {
    QWidget window;
    auto* led = new ThhALed(&window);
    QAccessibleInterface* lamp = QAccessible::queryAccessibleInterface(led);
    QVERIFY(lamp);
    QCOMPARE(lamp->role(), QAccessible::CheckBox);
    QCOMPARE(lamp->text(QAccessible::Name), QStringLiteral("Lamp"));
    auto* label = new QLabel(QStringLiteral("Compressed"), &window);
    label->setBuddy(led);
    QCOMPARE(lamp->text(QAccessible::Name), QStringLiteral("Compressed"));
    led->setAccessibleName(QStringLiteral("Saved"));
    QCOMPARE(lamp->text(QAccessible::Name), QStringLiteral("Saved"));
    QVERIFY(lamp->state().readOnly);
    QVERIFY(!lamp->state().focusable);
}

// Value is the interface's checked state and value text; blinking, which
// flips the image shown, leaves them as they are. (That each change is
// reported on the accessibility bus is seen by the viewer's AT-SPI test: the
// offscreen platform has no bus to report to.)
void ALedTest::accessibleStateFollowsValue() {
    ThhALed led;
    led.SetInterval(0);
    QAccessibleInterface* lamp = QAccessible::queryAccessibleInterface(&led);
    QVERIFY(lamp->state().checkable);
    QVERIFY(!lamp->state().checked);
    QCOMPARE(lamp->text(QAccessible::Value), QStringLiteral("off"));
    led.SetValue(true);
    QVERIFY(lamp->state().checked);
    QCOMPARE(lamp->text(QAccessible::Value), QStringLiteral("on"));
    led.Tick();
    QCOMPARE(led.showing(), 1);
    QVERIFY(lamp->state().checked);
    led.SetValue(false);
    QVERIFY(!lamp->state().checked);
    QCOMPARE(lamp->text(QAccessible::Value), QStringLiteral("off"));
}

QTEST_MAIN(ALedTest)
#include "aled_test.moc"
