// Shows every lamp of ThhALed, lit and unlit, with and without its frame, at
// its own size and four times enlarged (the control stretches its bitmap to
// its size). With --save FILE it writes a screenshot of itself and quits:
//   xvfb-run -a -s "-screen 0 1024x768x24" build/bin/tarvo_lamp_sheet --save docs/lamps.png
#include "ALed.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QGridLayout>
#include <QLabel>
#include <QScreen>
#include <QTimer>
#include <QWidget>

namespace {

constexpr int kEnlarge = 4;

// Each lamp gets a fixed size of its style's own size times scale, so the grid cannot resize it;
// blinking is off so each lamp holds one steady state.
ThhALed* lamp(QWidget* parent, ThhALed::TLEDStyle style, bool bordered, bool lit, int scale) {
    auto* led = new ThhALed(parent);
    led->SetLEDStyle(style);
    led->SetBordered(bordered);
    led->SetBlink(false);
    led->SetValue(lit);
    led->setFixedSize(ThhALed::styleSize(style) * scale);
    return led;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Shows all the lamps of the LED control."));
    parser.addHelpOption();
    const QCommandLineOption save(QStringLiteral("save"),
                                  QStringLiteral("Write a screenshot to <file> and quit."),
                                  QStringLiteral("file"));
    parser.addOption(save);
    parser.process(app);

    QWidget sheet;
    sheet.setWindowTitle(QStringLiteral("ThhALed lamps"));
    auto* grid = new QGridLayout(&sheet);
    grid->setHorizontalSpacing(14);
    grid->setVerticalSpacing(10);

    const QString heads[] = {QStringLiteral("framed\nlit"), QStringLiteral("framed\nunlit"),
                             QStringLiteral("unframed\nlit"), QStringLiteral("unframed\nunlit")};
    // Columns 1 to 4 hold lamps at their own size and columns 6 to 9 the enlarged ones, so each
    // heading is placed twice.
    for (int i = 0; i < 4; ++i) {
        grid->addWidget(new QLabel(heads[i]), 0, 1 + i, Qt::AlignCenter);
        grid->addWidget(new QLabel(heads[i]), 0, 6 + i, Qt::AlignCenter);
    }
    // Column 5 stays empty and serves as a 20-pixel gap between the two groups.
    grid->setColumnMinimumWidth(5, 20);

    const std::pair<ThhALed::TLEDStyle, const char*> styles[] = {
        {ThhALed::LEDSmall, "LEDSmall"},       {ThhALed::LEDLarge, "LEDLarge"},
        {ThhALed::LEDSqSmall, "LEDSqSmall"},   {ThhALed::LEDSqLarge, "LEDSqLarge"},
        {ThhALed::LEDVertical, "LEDVertical"}, {ThhALed::LEDHorizontal, "LEDHorizontal"},
    };
    int row = 1;
    for (const auto& [style, name] : styles) {
        grid->addWidget(new QLabel(QString::fromLatin1(name)), row, 0);
        int column = 1;
        // Loop order must match the headings: framed before unframed, lit before unlit, so the
        // first pass puts a framed lit lamp in column 1 and its enlarged copy in column 6.
        for (const bool bordered : {true, false}) {
            for (const bool lit : {true, false}) {
                grid->addWidget(lamp(&sheet, style, bordered, lit, 1), row, column,
                                Qt::AlignCenter);
                // The column plus 5 skips the gap, so the copy from column 2 lands in column 7.
                grid->addWidget(lamp(&sheet, style, bordered, lit, kEnlarge), row, column + 5,
                                Qt::AlignCenter);
                ++column;
            }
        }
        ++row;
    }

    sheet.show();
    if (parser.isSet(save)) {
        const QString file = parser.value(save);
        // The 700 ms delay gives the shown window time to appear before its screen area is
        // grabbed; capturing sheet by reference holds because sheet outlives app.exec().
        QTimer::singleShot(700, &sheet, [&sheet, file] {
            const QPixmap shot =
                sheet.screen()->grabWindow(0, sheet.x(), sheet.y(), sheet.width(), sheet.height());
            // The exit status is 0 when the PNG was written and 1 when saving failed.
            QApplication::exit(shot.save(file, "PNG") ? 0 : 1);
        });
    }
    return app.exec();
}
