// The About box: its layout, its modality and its link.
#include "app_test_util.h"

#include "About.h"
#include "main_window.h"
#include "tarvo_version.h"

#include <QAction>
#include <QFrame>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

using apptest::FakeServices;

class AboutTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { apptest::useTestFonts(); }
    void layoutAndTexts();
    void modalWithWorkingLink();
};

void AboutTest::layoutAndTexts() {
    FakeServices services;
    TForm1 w(services, {});
    TForm2& about = *w.Form2;
    QCOMPARE(about.windowTitle(), QStringLiteral("About"));
    QCOMPARE(about.size(), QSize(344, 183));
    QCOMPARE(about.minimumSize(), about.maximumSize());
    QCOMPARE(about.pos(), QPoint(192, 114));
    const Qt::WindowFlags flags = about.windowFlags();
    QCOMPARE(flags & Qt::WindowType_Mask, Qt::Tool);
    QVERIFY(flags & Qt::CustomizeWindowHint);
    // A title and a close button (which Qt gives the system-menu flag
    // too), no minimise or maximise.
    QVERIFY(flags & Qt::WindowTitleHint);
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    QVERIFY(!(flags & Qt::WindowMinMaxButtonsHint));

    QCOMPARE(about.Panel1->geometry(), QRect(8, 8, 329, 137));
    QCOMPARE(about.Label1->parentWidget(), about.Panel1);
    QCOMPARE(about.Label1->geometry(), QRect(32, 8, 265, 49));
    QCOMPARE(about.Label1->text(),
             QStringLiteral("Tarvo BMP tool. A free utility by Pellam to load and save your "
                            "Tarvo bmp images."));
    QVERIFY(about.Label1->wordWrap());
    QVERIFY(about.Label1->alignment() & Qt::AlignHCenter);
    QCOMPARE(about.Label1->font().family(), QStringLiteral("Lucida Console"));
    QVERIFY(about.Label1->font().bold());
    // 13 pixels high, unless the font standing in for Lucida Console needs
    // less to fit the whole text in the label's box.
    QVERIFY(about.Label1->font().pixelSize() <= 13 && about.Label1->font().pixelSize() >= 8);
    QVERIFY2(about.Label1->heightForWidth(265) <= 49,
             qPrintable(QFontInfo(about.Label1->font()).family() +
                        QStringLiteral(" %1 px: %2")
                            .arg(about.Label1->font().pixelSize())
                            .arg(about.Label1->heightForWidth(265))));

    QCOMPARE(about.Label3->text(), QStringLiteral("Please visit"));
    QCOMPARE(about.Label3->pos(), QPoint(104, 96));
    QVERIFY(about.Label3->font().bold());

    QCOMPARE(about.Label2->text(), QStringLiteral(TARVO_MAKER_URL));
    // At (64, 112), 145 wide, unless the address needs more: then it widens
    // to the right while it ends before the logo, and only past that grows
    // to the left, whole, still ending before the logo.
    QCOMPARE(about.Label2->y(), 112);
    QCOMPARE(about.Label2->height(), 13);
    QVERIFY(about.Label2->width() >= 145);
    QVERIFY(about.Label2->geometry().right() < about.Image1->x());
    const int needed = about.Label2->sizeHint().width();
    if (needed <= 145) {
        QCOMPARE(about.Label2->geometry(), QRect(64, 112, 145, 13));
    } else if (64 + needed < about.Image1->x() - 1) {
        QCOMPARE(about.Label2->geometry(), QRect(64, 112, needed, 13));
    } else {
        // Whole, unless it is wider than all the room left of the logo.
        QVERIFY(about.Label2->x() < 64);
        QVERIFY(about.Label2->width() >= qMin(needed, 226));
    }
    // The bold line fits the label's 13 pixels.
    QVERIFY2(QFontMetrics(about.Label2->font()).height() <= 13,
             qPrintable(QString::number(QFontMetrics(about.Label2->font()).height())));
    QVERIFY(about.Label2->font().bold());
    QVERIFY(about.Label2->font().underline());
    QCOMPARE(about.Label2->palette().color(QPalette::WindowText), QColor(0, 0, 255));
    QCOMPARE(about.Label2->cursor().shape(), Qt::PointingHandCursor);

    QCOMPARE(about.Image1->geometry(), QRect(232, 96, 81, 33));
    QCOMPARE(about.Image1->pixmap().size(), QSize(78, 30));

    QCOMPARE(about.BitBtn1->parentWidget(), &about);
    QCOMPARE(about.BitBtn1->geometry(), QRect(128, 152, 75, 25));
    QVERIFY(!about.BitBtn1->text().isEmpty());
    QVERIFY(!about.BitBtn1->icon().isNull());
    QVERIFY(about.BitBtn1->isDefault());
}

void AboutTest::modalWithWorkingLink() {
    FakeServices services;
    TForm1 w(services, {});
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QVERIFY(!w.Form2->isVisible());

    bool checked = false;
    QTimer::singleShot(0, [&] {
        // Runs inside the About box's own event loop.
        QCOMPARE(QApplication::activeModalWidget(), w.Form2);
        QVERIFY(w.Form2->isVisible());
        QVERIFY(w.Form2->isModal());
        QVERIFY(services.openedUrls.isEmpty());
        QTest::mouseClick(w.Form2->Label2, Qt::LeftButton);
        QCOMPARE(services.openedUrls, QList<QUrl>({QUrl(QStringLiteral(TARVO_MAKER_URL))}));
        // A click outside the link opens nothing.
        QTest::mouseClick(w.Form2->Label3, Qt::LeftButton);
        QCOMPARE(services.openedUrls.size(), 1);
        checked = true;
        QTest::mouseClick(w.Form2->BitBtn1, Qt::LeftButton);
    });
    QTimer::singleShot(5000, w.Form2, &QDialog::reject); // never hang the suite
    w.About1->trigger();
    QVERIFY(checked);
    QCOMPARE(w.Form2->result(), int(QDialog::Accepted));
    QVERIFY(!w.Form2->isVisible());
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
}

QTEST_MAIN(AboutTest)
#include "about_test.moc"
