// ThhALed: a small lamp control, lit or unlit, that can blink while lit.
//
// The lamp is drawn from one of twelve built-in 16-colour bitmaps (six styles,
// each with and without a raised frame). Its lime lens is recoloured to
// TrueColor for the lit image and to FalseColor for the unlit one; without the
// frame, the silver surround takes BorderColor so the lamp blends with the
// window behind it. The bitmaps are compiled into the tarvo_controls library
// and registered by the first constructor, so a ThhALed needs no setup.
#pragma once

#include <QColor>
#include <QImage>
#include <QSize>
#include <QWidget>

class QTimer;

class ThhALed : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QColor TrueColor READ TrueColor WRITE SetTrueColor)
    Q_PROPERTY(QColor FalseColor READ FalseColor WRITE SetFalseColor)
    Q_PROPERTY(QColor BorderColor READ BorderColor WRITE SetBorderColor)
    Q_PROPERTY(bool Blink READ Blink WRITE SetBlink)
    Q_PROPERTY(bool Bordered READ Bordered WRITE SetBordered)
    Q_PROPERTY(bool Value READ Value WRITE SetValue)
    Q_PROPERTY(int Interval READ Interval WRITE SetInterval)
    Q_PROPERTY(TLEDStyle LEDStyle READ LEDStyle WRITE SetLEDStyle)
    Q_PROPERTY(bool ShowHint READ ShowHint WRITE SetShowHint)

public:
    enum TLEDStyle {
        LEDSmall,      // round, 16 x 16
        LEDLarge,      // round, 22 x 22
        LEDSqSmall,    // square, 16 x 16
        LEDSqLarge,    // square, 22 x 22
        LEDVertical,   // upright bar, 16 x 22
        LEDHorizontal, // lying bar, 22 x 16
    };
    Q_ENUM(TLEDStyle)

    explicit ThhALed(QWidget* parent = nullptr);
    ~ThhALed() override;

    QColor TrueColor() const { return FTrueColor; }
    QColor FalseColor() const { return FFalseColor; }
    QColor BorderColor() const { return FBorderColor; }
    bool Blink() const { return FBlink; }
    bool Bordered() const { return FBordered; }
    bool Value() const { return FValue; }
    int Interval() const { return FInterval; }
    TLEDStyle LEDStyle() const { return FLEDStyle; }
    bool ShowHint() const { return FShowHint; }

    void SetTrueColor(const QColor& value);
    void SetFalseColor(const QColor& value);
    void SetBorderColor(const QColor& value);
    void SetBlink(bool value);
    void SetBordered(bool value);
    void SetValue(bool value);
    // Milliseconds between blink phases. A running blink takes the new interval
    // at once. Zero or less keeps the timer but stops its ticks, so the lamp
    // holds its current image instead of flickering on every event loop pass.
    void SetInterval(int value);
    void SetLEDStyle(TLEDStyle value);
    // Whether the tool tip (the hint) shows when the pointer rests on the lamp.
    void SetShowHint(bool value) { FShowHint = value; }

    // The image on screen: 0 the lit one, 1 the unlit one.
    int showing() const { return FShowing; }
    // The blink timer while the lamp blinks, else null.
    const QTimer* blinkTimer() const { return FTimer; }
    // The lit and unlit images at the bitmap's own size, before stretching.
    const QImage& bitmapOn() const { return FBitmapOn; }
    const QImage& bitmapOff() const { return FBitmapOff; }

    // The size of the current style.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    // The resource path of the bitmap for a style and border choice.
    static QString bitmapPath(TLEDStyle style, bool bordered);
    static QSize styleSize(TLEDStyle style);

public slots:
    void StartBlink();
    void StopBlink();
    // One blink phase: show the other image and report OnTimer.
    void Tick();
    void ShowOn();
    void ShowOff();

signals:
    void OnTimer(ThhALed* sender);
    void OnMouseEnter(ThhALed* sender);
    void OnMouseLeave(ThhALed* sender);
    void OnClick(ThhALed* sender);

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void BuildImages();
    void FreeImages();
    // The colour setters share one order of work: blinking off, store, rebuild,
    // blinking back as it was, repaint.
    void ChangeColor(QColor& field, const QColor& value);

    QColor FTrueColor;
    QColor FFalseColor;
    QColor FBorderColor;
    bool FBlink = true;
    bool FBordered = true;
    bool FValue = false;
    int FInterval = 1000;
    TLEDStyle FLEDStyle = LEDSmall;
    bool FShowHint = true;

    QImage FBitmapOn;
    QImage FBitmapOff;
    // Owned as a child of the control; null while the lamp does not blink.
    QTimer* FTimer = nullptr;
    int FShowing = 1;
    bool FPressed = false;
};
