// The main window by keys alone, on the offscreen platform: the Tab order,
// Return, Enter and Space on each control of the command strip (which press
// it and do not step through the folder), F10 and the menus' letters, and the
// names a screen reader reads. tests/app/viewer_a11y_test.py drives the same
// through the accessibility bus.
#include "app_test_util.h"

#include "ALed.h"
#include "image_area.h"
#include "main_window.h"

#include <QAccessible>
#include <QCheckBox>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

using apptest::FakeServices;

class KeyboardTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void tabOrder();
    void keysPressTheFocusedControl_data();
    void keysPressTheFocusedControl();
    void menusOpenByKeys_data();
    void menusOpenByKeys();
    void accessibleNames();

private:
    // A window showing a.bmp (compressed, 40 x 30) of a folder that holds
    // b.bmp too, active and in the loaded state.
    TForm1* show();

    QTemporaryDir FDir;
    FakeServices FServices;
    TForm1* FWindow = nullptr;
};

void KeyboardTest::init() {
    QVERIFY(FDir.isValid());
    for (const char* name : {"a.bmp", "b.bmp"}) {
        QFile file(FDir.filePath(QString::fromLatin1(name)));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(apptest::uniformRle(40, 30, 0xF800));
    }
    FServices = FakeServices{};
}

void KeyboardTest::cleanup() {
    delete FWindow;
    FWindow = nullptr;
}

TForm1* KeyboardTest::show() {
    FWindow = new TForm1(FServices, {FDir.filePath(QStringLiteral("a.bmp"))});
    FWindow->show();
    FWindow->activateWindow();
    if (!QTest::qWaitForWindowActive(FWindow))
        qFatal("the window never became active");
    return FWindow;
}

void KeyboardTest::tabOrder() {
    TForm1* w = show();
    w->OpenFile->setFocus();
    const QList<QWidget*> order = {w->SaveRLE,   w->SaveBMP, w->ZoomOut, w->ZoomIn,
                                   w->CheckBox1, w->Image1,  w->OpenFile};
    for (QWidget* next : order) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), next);
    }
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
    QCOMPARE(QApplication::focusWidget(), w->Image1);
    // The lamp and the scroll area around the picture are no stops.
    QCOMPARE(w->hALed1->focusPolicy(), Qt::NoFocus);
}

void KeyboardTest::keysPressTheFocusedControl_data() {
    QTest::addColumn<QString>("control");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<int>("openDialogs");
    QTest::addColumn<int>("saveDialogs");
    QTest::addColumn<QSize>("area");
    QTest::addColumn<bool>("checked");
    const QSize shown(40, 30);
    QTest::newRow("Open, Space") << "OpenFile" << int(Qt::Key_Space) << 0 << 1 << 0 << shown
                                 << false;
    QTest::newRow("Open, Return") << "OpenFile" << int(Qt::Key_Return) << 0 << 1 << 0 << shown
                                  << false;
    QTest::newRow("Save RLE, Return")
        << "SaveRLE" << int(Qt::Key_Return) << 0 << 0 << 1 << shown << false;
    QTest::newRow("Save BMP, keypad Enter")
        << "SaveBMP" << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << 0 << 1 << shown << false;
    QTest::newRow("Save BMP, Space")
        << "SaveBMP" << int(Qt::Key_Space) << 0 << 0 << 1 << shown << false;
    QTest::newRow("Zoom in, Space")
        << "ZoomIn" << int(Qt::Key_Space) << 0 << 0 << 0 << QSize(80, 60) << false;
    QTest::newRow("Zoom out, Return")
        << "ZoomOut" << int(Qt::Key_Return) << 0 << 0 << 0 << QSize(20, 15) << false;
    QTest::newRow("Trasparent, Space")
        << "CheckBox1" << int(Qt::Key_Space) << 0 << 0 << 0 << shown << true;
    QTest::newRow("Trasparent, Return")
        << "CheckBox1" << int(Qt::Key_Return) << 0 << 0 << 0 << shown << true;
}

// Each key presses the focused control once, and only it: the folder's
// next picture (b.bmp) is not opened by a Space that went to a button.
void KeyboardTest::keysPressTheFocusedControl() {
    QFETCH(QString, control);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(int, openDialogs);
    QFETCH(int, saveDialogs);
    QFETCH(QSize, area);
    QFETCH(bool, checked);
    TForm1* w = show();
    auto* target = w->findChild<QAbstractButton*>(control);
    QVERIFY(target);
    target->setFocus();
    QCOMPARE(QApplication::focusWidget(), target);
    QTest::keyClick(target, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QCOMPARE(FServices.openRequests.size(), openDialogs);
    QCOMPARE(FServices.saveRequests.size(), saveDialogs);
    QCOMPARE(w->Image1->size(), area);
    QCOMPARE(w->CheckBox1->isChecked(), checked);
    QCOMPARE(w->windowTitle(), QStringLiteral("Tarvo BMP V3.0b - a.bmp"));
    // Page Down still steps, with the focus where it is.
    QTest::keyClick(target, Qt::Key_PageDown);
    QCOMPARE(w->windowTitle(), QStringLiteral("Tarvo BMP V3.0b - b.bmp"));
}

void KeyboardTest::menusOpenByKeys_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("menu");
    QTest::newRow("F10") << int(Qt::Key_F10) << 0 << "File1";
    QTest::newRow("Alt+F") << int(Qt::Key_F) << int(Qt::AltModifier) << "File1";
    QTest::newRow("Alt+H") << int(Qt::Key_H) << int(Qt::AltModifier) << "Help1";
}

void KeyboardTest::menusOpenByKeys() {
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, menu);
    TForm1* w = show();
    w->OpenFile->setFocus();
    QTest::keyClick(w->OpenFile, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    auto* opened = w->findChild<QMenu*>(menu);
    QTRY_VERIFY(opened->isVisible());
    QTest::keyClick(opened, Qt::Key_Escape);
    QTRY_VERIFY(!opened->isVisible());
}

// What a screen reader reads of the window; the lamp's own interface is
// tested with the control.
void KeyboardTest::accessibleNames() {
    TForm1* w = show();
    const auto name = [](QObject* object) {
        return QAccessible::queryAccessibleInterface(object)->text(QAccessible::Name);
    };
    QCOMPARE(name(w->ZoomIn), QStringLiteral("Zoom in"));
    QCOMPARE(name(w->ZoomOut), QStringLiteral("Zoom out"));
    QCOMPARE(name(w->hALed1), QStringLiteral("Compressed"));
    QVERIFY(QAccessible::queryAccessibleInterface(w->hALed1)->state().checked);
    QAccessibleInterface* picture = QAccessible::queryAccessibleInterface(w->Image1);
    QCOMPARE(picture->role(), QAccessible::Graphic);
    QCOMPARE(picture->text(QAccessible::Name), QStringLiteral("a.bmp, 40 × 30 pixels"));
    QAccessibleInterface* panel = QAccessible::queryAccessibleInterface(w->StatusPanel1);
    QCOMPARE(panel->role(), QAccessible::StaticText);
    QCOMPARE(panel->text(QAccessible::Name), QStringLiteral("Image 40x30  2 colors"));
    // A Windows bitmap opened over it renames the picture, not the window.
    const QString bitmap = FDir.filePath(QStringLiteral("c.bmp"));
    QFile file(bitmap);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(apptest::bitmapBytes(apptest::filled({7, 5}, qRgb(1, 2, 3))));
    file.close();
    FServices.openAnswers = {bitmap};
    w->Open1Click();
    QCOMPARE(picture->text(QAccessible::Name), QStringLiteral("c.bmp, 7 × 5 pixels"));
    QVERIFY(!QAccessible::queryAccessibleInterface(w->hALed1)->state().checked);
}

QTEST_MAIN(KeyboardTest)
#include "keyboard_test.moc"
