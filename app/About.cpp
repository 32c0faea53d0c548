#include "About.h"

#include "accessibility.h"
#include "tarvo_version.h"
#include "window_font.h"

#include <QDialogButtonBox>
#include <QFrame>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <QUrl>

TLinkLabel::TLinkLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setFocusPolicy(Qt::StrongFocus);
}

void TLinkLabel::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
            click();
            return;
        }
        break;
    default:
        break;
    }
    QLabel::keyPressEvent(event);
}

void TLinkLabel::paintEvent(QPaintEvent* event) {
    QLabel::paintEvent(event);
    if (hasFocus()) {
        QStyleOptionFocusRect frame;
        frame.initFrom(this);
        frame.backgroundColor = palette().color(backgroundRole());
        QPainter painter(this);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &frame, &painter, this);
    }
}

void TLinkLabel::mouseReleaseEvent(QMouseEvent* event) {
    QLabel::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        emit clicked();
    }
}

namespace {

// The OK button's caption as the platform's own dialogs write it.
QString platformOkText() {
    QDialogButtonBox box(QDialogButtonBox::Ok);
    return box.button(QDialogButtonBox::Ok)->text();
}

} // namespace

TForm2::TForm2(tarvo::ViewerServices& services, QWidget* parent)
    // A tool window with a title and a close button only: no minimise or
    // maximise. The close flag is what makes Qt send the Motif functions
    // hint (close, move, no minimise or maximise), which window managers
    // that read it follow; without it they fall back to their defaults.
    : QDialog(parent,
              Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      FServices(services) {
    setObjectName(QStringLiteral("Form2"));
    setWindowTitle(QStringLiteral("About"));
    setModal(true);
    setFont(tarvo::windowFont());
    move(192, 114);
    setFixedSize(344, 183);

    Panel1 = new QFrame(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
    Panel1->setGeometry(8, 8, 329, 137);

    Label1 = new QLabel(Panel1);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(32, 8, 265, 49);
    Label1->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    Label1->setWordWrap(true);

    Label3 = new QLabel(QStringLiteral("Please visit"), Panel1);
    Label3->setObjectName(QStringLiteral("Label3"));
    QFont bold = tarvo::windowFont();
    bold.setBold(true);
    Label3->setFont(bold);
    Label3->move(104, 96);
    Label3->adjustSize();

    Label2 = new TLinkLabel(QStringLiteral(TARVO_MAKER_URL), Panel1);
    Label2->setObjectName(QStringLiteral("Label2"));
    QFont link = bold;
    link.setUnderline(true);
    Label2->setFont(link);
    QPalette blue = Label2->palette();
    blue.setColor(QPalette::WindowText, QColor(0, 0, 255));
    Label2->setPalette(blue);
    Label2->setCursor(Qt::PointingHandCursor);
    Label2->setTextFormat(Qt::PlainText);
    Label2->setGeometry(64, 112, 145, 13);
    // An address wider than its 145 pixels would be cut off: it widens to
    // the right while it still ends short of the logo, and only past that
    // grows to the left, so it stays whole.
    const int needed = Label2->sizeHint().width();
    if (needed > 145) {
        const int right = 232 - 2;
        const int width = qMin(needed, right - 4);
        Label2->setGeometry(qMin(64, qMax(4, right - width)), 112, width, 13);
    }

    Image1 = new QLabel(Panel1);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setGeometry(232, 96, 81, 33);
    Image1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Image1->setPixmap(QPixmap(QStringLiteral(":/about/logo.bmp")));

    BitBtn1 = new QPushButton(platformOkText(), this);
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
    BitBtn1->setIcon(style()->standardIcon(QStyle::SP_DialogOkButton));
    BitBtn1->setGeometry(128, 152, 75, 25);
    BitBtn1->setDefault(true);

    // Tab goes from OK to the web address and back; OK has the focus when
    // the box opens, so Return closes it, as Escape does.
    setTabOrder(BitBtn1, Label2);
    tarvo::installViewerAccessibility();

    connect(BitBtn1, &QPushButton::clicked, this, &TForm2::BitBtn1Click);
    connect(Label2, &TLinkLabel::clicked, this, &TForm2::Label2Click);

    FormCreate();
}

void TForm2::FormCreate() {
    // The program's own text, kept on purpose word for word ("Tarvo bmp
    // images" in lower case included).
    Label1->setText(QStringLiteral(
        "Tarvo BMP tool. A free utility by Pellam to load and save your Tarvo bmp images."));
    // "Lucida Console", bold, 13 pixels high. Where it is missing, a
    // monospace font of the system stands in, and those are wider or taller:
    // the size steps down until the wrapped text fits the label's box, so
    // no line is cut off.
    QFont::insertSubstitutions(
        QStringLiteral("Lucida Console"),
        {QStringLiteral("Liberation Mono"), QStringLiteral("DejaVu Sans Mono")});
    QFont console(QStringLiteral("Lucida Console"));
    console.setStyleHint(QFont::Monospace);
    console.setBold(true);
    for (int pixels = 13; pixels >= 8; --pixels) {
        console.setPixelSize(pixels);
        Label1->setFont(console);
        if (Label1->heightForWidth(Label1->width()) <= Label1->height())
            break;
    }
}

void TForm2::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    BitBtn1->setFocus(Qt::OtherFocusReason);
}

void TForm2::BitBtn1Click() {
    accept();
}

void TForm2::Label2Click() {
    FServices.openUrl(QUrl(QStringLiteral(TARVO_MAKER_URL)));
}
