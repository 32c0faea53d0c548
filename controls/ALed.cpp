#include "ALed.h"

#include "aled_accessible.h"
#include "flood_fill.h"

#include <QAccessible>
#include <QApplication>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QTimer>

namespace {

constexpr QRgb kLensColour = 0xFF00FF00;     // pure lime in every lamp bitmap
constexpr QRgb kSurroundColour = 0xFFC0C0C0; // silver around the unframed lamps

struct StyleInfo {
    QSize size;
    const char* stem; // resource name without the "B" (bordered) or "N" prefix
};

StyleInfo styleInfo(ThhALed::TLEDStyle style) {
    switch (style) {
    case ThhALed::LEDSmall:
        return {{16, 16}, "SM"};
    case ThhALed::LEDLarge:
        return {{22, 22}, "LG"};
    case ThhALed::LEDSqSmall:
        return {{16, 16}, "SQSM"};
    case ThhALed::LEDSqLarge:
        return {{22, 22}, "SQLG"};
    case ThhALed::LEDVertical:
        return {{16, 22}, "VT"};
    case ThhALed::LEDHorizontal:
        return {{22, 16}, "HZ"};
    }
    return {{16, 16}, "SM"};
}

} // namespace

// The bitmaps live in a static library, whose resource initialiser a linker
// may drop; registering them here (once, and harmlessly if already done)
// spares every program that uses the control a Q_INIT_RESOURCE of its own.
// Outside any namespace, as Q_INIT_RESOURCE requires.
static void registerLampBitmaps() {
    static const bool registered = [] {
        Q_INIT_RESOURCE(tarvo_leds);
        return true;
    }();
    Q_UNUSED(registered);
}

ThhALed::ThhALed(QWidget* parent)
    : QWidget(parent), FTrueColor(QColor(0x00, 0xFF, 0x00)), FFalseColor(QColor(0xC0, 0xC0, 0xC0)),
      FBorderColor(QApplication::palette().color(QPalette::Button)) {
    registerLampBitmaps();
    ThhALedAccessible::install();
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    resize(16, 16);
    BuildImages();
}

ThhALed::~ThhALed() {
    StopBlink();
    FreeImages();
}

QSize ThhALed::styleSize(TLEDStyle style) {
    return styleInfo(style).size;
}

QString ThhALed::bitmapPath(TLEDStyle style, bool bordered) {
    return QStringLiteral(":/leds/%1%2.bmp")
        .arg(bordered ? QLatin1Char('B') : QLatin1Char('N'))
        .arg(QLatin1String(styleInfo(style).stem));
}

QSize ThhALed::sizeHint() const {
    return styleSize(FLEDStyle);
}

void ThhALed::FreeImages() {
    FBitmapOn = QImage();
    FBitmapOff = QImage();
}

void ThhALed::BuildImages() {
    FreeImages();
    resize(styleSize(FLEDStyle));
    updateGeometry();

    const QString path = bitmapPath(FLEDStyle, FBordered);
    // "BMP" is named so that no other reader of ".bmp" files gets a say.
    QImage bitmap(path, "BMP");
    if (bitmap.isNull()) {
        qWarning("ThhALed: lamp bitmap %s is missing", qPrintable(path));
        return;
    }
    // 32-bit pixels, so the fill colours need not be in the bitmap's palette;
    // with alpha, so a transparent BorderColor lets the window show through.
    bitmap.convertTo(QImage::Format_ARGB32);
    FBitmapOn = bitmap;
    FBitmapOff = bitmap;

    // The lens holds the centre of the control, halves truncated.
    const QPoint centre(width() / 2, height() / 2);
    tarvo::floodFillSurface(FBitmapOn, centre, kLensColour, FTrueColor.rgba());
    tarvo::floodFillSurface(FBitmapOff, centre, kLensColour, FFalseColor.rgba());
    if (!FBordered) {
        tarvo::floodFillSurface(FBitmapOn, QPoint(0, 0), kSurroundColour, FBorderColor.rgba());
        tarvo::floodFillSurface(FBitmapOff, QPoint(0, 0), kSurroundColour, FBorderColor.rgba());
    }
}

void ThhALed::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Enlarged (a resized lamp, or a screen of two device pixels to the
    // point) pixel by pixel: smoothing would blur the little bitmap.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(rect(), FShowing == 0 ? FBitmapOn : FBitmapOff);
}

void ThhALed::SetValue(bool value) {
    if (value == FValue) {
        return;
    }
    FValue = value;
    // Told to assistive technology, which reads the state from the control's
    // accessible interface.
    QAccessible::State changed;
    changed.checked = true;
    QAccessibleStateChangeEvent event(this, changed);
    QAccessible::updateAccessibility(&event);
    if (FValue) {
        ShowOn();
        if (FBlink) {
            StartBlink();
        }
    } else {
        StopBlink();
        ShowOff();
    }
}

void ThhALed::SetBlink(bool value) {
    if (value == FBlink) {
        return;
    }
    if (FValue) {
        ShowOn();
    } else {
        ShowOff();
    }
    FBlink = value;
    if (FBlink && FValue) {
        StartBlink();
    } else {
        StopBlink();
    }
}

void ThhALed::ChangeColor(QColor& field, const QColor& value) {
    if (value == field) {
        return;
    }
    const bool blink = FBlink;
    if (blink) {
        SetBlink(false);
    }
    field = value;
    BuildImages();
    SetBlink(blink);
    update();
}

void ThhALed::SetTrueColor(const QColor& value) {
    ChangeColor(FTrueColor, value);
}
void ThhALed::SetFalseColor(const QColor& value) {
    ChangeColor(FFalseColor, value);
}
void ThhALed::SetBorderColor(const QColor& value) {
    ChangeColor(FBorderColor, value);
}

void ThhALed::SetLEDStyle(TLEDStyle value) {
    if (value == FLEDStyle) {
        return;
    }
    FLEDStyle = value;
    BuildImages();
    update();
}

void ThhALed::SetBordered(bool value) {
    if (value == FBordered) {
        return;
    }
    FBordered = value;
    BuildImages();
    update();
}

void ThhALed::SetInterval(int value) {
    FInterval = value;
    if (!FTimer) {
        return;
    }
    if (FInterval > 0) {
        FTimer->start(FInterval);
    } else {
        FTimer->stop();
    }
}

void ThhALed::StartBlink() {
    if (FTimer) {
        return;
    }
    FShowing = 0;
    update(); // called on its own, the lamp may have shown the unlit image
    FTimer = new QTimer(this);
    connect(FTimer, &QTimer::timeout, this, &ThhALed::Tick);
    if (FInterval > 0) {
        FTimer->start(FInterval);
    }
}

void ThhALed::StopBlink() {
    if (!FTimer) {
        return;
    }
    FTimer->stop();
    FTimer->disconnect(this);
    // Deferred, because this may run inside the timer's own timeout (an
    // OnTimer handler that switches the lamp off); the stopped timer is gone
    // with the next event loop pass or with the control, whichever is first.
    FTimer->deleteLater();
    FTimer = nullptr;
}

void ThhALed::Tick() {
    FShowing = FShowing == 0 ? 1 : 0;
    update();
    emit OnTimer(this);
}

void ThhALed::ShowOn() {
    FShowing = 0;
    update();
}

void ThhALed::ShowOff() {
    FShowing = 1;
    update();
}

bool ThhALed::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip && !FShowHint) {
        event->ignore();
        return true;
    }
    return QWidget::event(event);
}

void ThhALed::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    emit OnMouseEnter(this);
}

void ThhALed::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    emit OnMouseLeave(this);
}

// A click is a left press and a left release over the control, as a button
// counts it: moving off the lamp before letting go cancels it.
void ThhALed::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        FPressed = true;
    }
    QWidget::mousePressEvent(event);
}

void ThhALed::mouseReleaseEvent(QMouseEvent* event) {
    const bool click = event->button() == Qt::LeftButton && FPressed &&
                       rect().contains(event->position().toPoint());
    if (event->button() == Qt::LeftButton) {
        FPressed = false;
    }
    QWidget::mouseReleaseEvent(event);
    if (click) {
        emit OnClick(this);
    }
}
