#include "main_window.h"

#include "ALed.h"
#include "About.h"
#include "image_area.h"
#include "window_font.h"

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPushButton>
#include <QScrollArea>
#include <QStatusBar>
#include <QToolButton>
#include <QUrl>
#include <QWheelEvent>

namespace {

const QString kTitle = QStringLiteral("Tarvo BMP V3.0b");
const QString kMessageTitle = QStringLiteral("Tarvo BMP");

// The window's client area: the 81-pixel command strip down the left and the
// image area's scroll area from x = 80 to the right edge, both the full
// height. Fixed positions, as the command strip's controls are.
class ClientArea : public QWidget {
public:
    ClientArea(QWidget* strip, QWidget* images, QWidget* parent)
        : QWidget(parent), strip_(strip), images_(images) {}

protected:
    void resizeEvent(QResizeEvent*) override {
        strip_->setGeometry(0, 0, 81, height());
        images_->setGeometry(80, 0, qMax(0, width() - 80), height());
    }

private:
    QWidget* strip_;
    QWidget* images_;
};

// The status bar's panels at fixed widths, as a row of sunken labels inside a
// holder without a layout: the holder asks for no minimum width, so panels
// wider than the window are clipped instead of widening it.
class StatusPanels : public QWidget {
public:
    explicit StatusPanels(QWidget* parent) : QWidget(parent) {}
    QSize sizeHint() const override { return {350, 20}; }
    QSize minimumSizeHint() const override { return {0, 0}; }

    QLabel* addPanel(int width, const QString& name) {
        auto* panel = new QLabel(this);
        panel->setObjectName(name);
        panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        panel->setFixedWidth(width);
        panel->setTextFormat(Qt::PlainText);
        panel->setTextInteractionFlags(Qt::NoTextInteraction);
        panel->setIndent(2);
        panels_.push_back(panel);
        return panel;
    }

protected:
    void resizeEvent(QResizeEvent*) override {
        int x = 0;
        for (QLabel* panel : panels_) {
            panel->setGeometry(x, 0, panel->width(), height());
            x += panel->width();
        }
    }

private:
    QList<QLabel*> panels_;
};

// A button glyph or menu image: a strip of equal square frames (normal, then
// disabled), each drawn with its bottom-left pixel's colour transparent.
QIcon glyphIcon(const QString& resource) {
    const QImage strip(resource);
    QIcon icon;
    if (strip.isNull() || strip.height() == 0) {
        return icon;
    }
    const int frames = qMax(1, strip.width() / strip.height());
    const int side = strip.width() / frames;
    const QIcon::Mode modes[] = {QIcon::Normal, QIcon::Disabled};
    for (int i = 0; i < frames && i < 2; ++i) {
        const QImage frame = strip.copy(i * side, 0, side, strip.height());
        const QImage keyed =
            tarvo::withTransparentColour(frame, frame.pixel(0, frame.height() - 1));
        icon.addPixmap(QPixmap::fromImage(keyed), modes[i]);
    }
    return icon;
}

QPushButton* commandButton(const QString& caption, const QString& name, const QRect& bounds,
                           QWidget* parent) {
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(name);
    button->setGeometry(bounds);
    return button;
}

QToolButton* speedButton(const QString& glyph, const QString& name, const QRect& bounds,
                         QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setGeometry(bounds);
    button->setIcon(glyphIcon(glyph));
    button->setIconSize(QSize(16, 16));
    button->setFocusPolicy(Qt::NoFocus); // a speed button takes no focus
    return button;
}

} // namespace

TForm1::TForm1(tarvo::ViewerServices& services, const QStringList& arguments, QWidget* parent)
    : QMainWindow(parent), FServices(services) {
    setObjectName(QStringLiteral("Form1"));
    setFont(tarvo::windowFont());
    move(194, 110);
    resize(341, 320);

    CreateControls();
    CreateMenu();

    OpenDialog1.title = tr("Open");
    OpenDialog1.nameFilters = {QStringLiteral("Bimap (*.bmp)"), QStringLiteral("All (*)")};
    OpenDialog1.defaultSuffix = QStringLiteral("bmp");
    SaveDialog1.title = tr("Save As");
    SaveDialog1.nameFilters = {QStringLiteral("Bitmap (*.bmp)"), QStringLiteral("All (*)")};
    SaveDialog1.defaultSuffix = QStringLiteral("bmp");
    SaveDialog1.confirmOverwrite = false;

    FormCreate(arguments);
    Form2 = new TForm2(services, this);
}

TForm1::~TForm1() = default;

void TForm1::CreateControls() {
    Panel1 = new QFrame;
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);

    OpenFile = commandButton(tr("Open"), QStringLiteral("OpenFile"), {6, 8, 59, 25}, Panel1);
    SaveRLE = commandButton(tr("Save RLE"), QStringLiteral("SaveRLE"), {6, 40, 59, 25}, Panel1);
    SaveBMP = commandButton(tr("Save BMP"), QStringLiteral("SaveBMP"), {6, 72, 59, 25}, Panel1);
    ZoomOut = speedButton(QStringLiteral(":/glyphs/ZoomOut.bmp"), QStringLiteral("ZoomOut"),
                          {8, 104, 23, 22}, Panel1);
    ZoomIn = speedButton(QStringLiteral(":/glyphs/ZoomIn.bmp"), QStringLiteral("ZoomIn"),
                         {32, 104, 23, 22}, Panel1);
    CheckBox1 = new QCheckBox(QStringLiteral("Trasparent"), Panel1);
    CheckBox1->setObjectName(QStringLiteral("CheckBox1"));
    CheckBox1->setGeometry(5, 136, 73, 17);
    // Where the substitute for the design's narrow font sets the caption
    // wider, the box grows into the strip's free margin rather than cut it.
    CheckBox1->resize(qBound(73, CheckBox1->sizeHint().width(), 81 - 5 - 2), 17);
    Label1 = new QLabel(QStringLiteral("Compressed"), Panel1);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->move(8, 184);
    Label1->adjustSize();
    hALed1 = new ThhALed(Panel1);
    hALed1->setObjectName(QStringLiteral("hALed1"));
    hALed1->SetLEDStyle(ThhALed::LEDSqSmall);
    hALed1->SetBlink(false);
    hALed1->setGeometry(24, 200, 16, 16);

    for (QWidget* command : {static_cast<QWidget*>(SaveRLE), static_cast<QWidget*>(SaveBMP),
                             static_cast<QWidget*>(ZoomOut), static_cast<QWidget*>(ZoomIn),
                             static_cast<QWidget*>(CheckBox1)}) {
        command->setEnabled(false);
    }

    Image1 = new tarvo::ImageArea;
    Image1->setObjectName(QStringLiteral("Image1"));
    ImageScroller = new QScrollArea;
    ImageScroller->setObjectName(QStringLiteral("ImageScroller"));
    ImageScroller->setFrameShape(QFrame::NoFrame);
    ImageScroller->setWidgetResizable(false);
    ImageScroller->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The viewport shows the window's background, which a transparent
    // picture lets through.
    ImageScroller->setBackgroundRole(QPalette::Window);
    ImageScroller->viewport()->setBackgroundRole(QPalette::Window);
    ImageScroller->setWidget(Image1);
    // Ctrl with the wheel zooms, over the picture or beside it.
    ImageScroller->viewport()->installEventFilter(this);
    Image1->installEventFilter(this);

    auto* client = new ClientArea(Panel1, ImageScroller, this);
    Panel1->setParent(client);
    ImageScroller->setParent(client);
    ImageScroller->raise();
    setCentralWidget(client);

    StatusBar1 = new QStatusBar;
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    StatusBar1->setFixedHeight(24);
    auto* panels = new StatusPanels(StatusBar1);
    StatusPanel0 = panels->addPanel(250, QStringLiteral("StatusPanel0"));
    StatusPanel1 = panels->addPanel(100, QStringLiteral("StatusPanel1"));
    StatusBar1->addWidget(panels, 1);
    setStatusBar(StatusBar1);

    connect(OpenFile, &QPushButton::clicked, this, &TForm1::Open1Click);
    connect(SaveRLE, &QPushButton::clicked, this, &TForm1::SaveRLEClick);
    connect(SaveBMP, &QPushButton::clicked, this, &TForm1::Save1Click);
    connect(ZoomOut, &QToolButton::clicked, this, &TForm1::ZoomOutClick);
    connect(ZoomIn, &QToolButton::clicked, this, &TForm1::ZoomInClick);
    connect(CheckBox1, &QCheckBox::toggled, this, &TForm1::CheckBox1Click);
}

void TForm1::CreateMenu() {
    // ImageList1: 0 an open folder, 1 a diskette, 2 a door.
    const QIcon ImageList1[] = {glyphIcon(QStringLiteral(":/menu/open.bmp")),
                                glyphIcon(QStringLiteral(":/menu/save.bmp")),
                                glyphIcon(QStringLiteral(":/menu/exit.bmp"))};

    File1 = menuBar()->addMenu(QStringLiteral("File"));
    File1->setObjectName(QStringLiteral("File1"));
    Open1 = File1->addAction(ImageList1[0], QStringLiteral("Open"));
    Open1->setObjectName(QStringLiteral("Open1"));
    Open1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    SaveAsRLETarvocompressed1 = File1->addAction(QStringLiteral("Save As RLE (Tarvo compressed)"));
    SaveAsRLETarvocompressed1->setObjectName(QStringLiteral("SaveAsRLETarvocompressed1"));
    SaveAsRLETarvocompressed1->setEnabled(false);
    Save1 = File1->addAction(ImageList1[1], QStringLiteral("Save As BMP (Windows standard)"));
    Save1->setObjectName(QStringLiteral("Save1"));
    Save1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    Save1->setEnabled(false);
    N1 = File1->addSeparator();
    N1->setObjectName(QStringLiteral("N1"));
    Exit1 = File1->addAction(ImageList1[2], QStringLiteral("Exit"));
    Exit1->setObjectName(QStringLiteral("Exit1"));
    Exit1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));

    Help1 = menuBar()->addMenu(QStringLiteral("Help"));
    Help1->setObjectName(QStringLiteral("Help1"));
    About1 = Help1->addAction(QStringLiteral("About"));
    About1->setObjectName(QStringLiteral("About1"));

    // Ctrl+= as well: on most keyboards "+" needs Shift and shares its key
    // with "=".
    ZoomInKey = new QAction(this);
    ZoomInKey->setObjectName(QStringLiteral("ZoomInKey"));
    ZoomInKey->setShortcuts(
        {QKeySequence(Qt::CTRL | Qt::Key_Plus), QKeySequence(Qt::CTRL | Qt::Key_Equal)});
    ZoomInKey->setEnabled(false);
    ZoomOutKey = new QAction(this);
    ZoomOutKey->setObjectName(QStringLiteral("ZoomOutKey"));
    ZoomOutKey->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Minus));
    ZoomOutKey->setEnabled(false);
    addAction(ZoomInKey);
    addAction(ZoomOutKey);

    connect(Open1, &QAction::triggered, this, &TForm1::Open1Click);
    connect(SaveAsRLETarvocompressed1, &QAction::triggered, this, &TForm1::SaveRLEClick);
    connect(Save1, &QAction::triggered, this, &TForm1::Save1Click);
    connect(Exit1, &QAction::triggered, this, &TForm1::Exit1Click);
    connect(About1, &QAction::triggered, this, &TForm1::About1Click);
    connect(ZoomInKey, &QAction::triggered, this, &TForm1::ZoomInClick);
    connect(ZoomOutKey, &QAction::triggered, this, &TForm1::ZoomOutClick);
}

void TForm1::FormCreate(const QStringList& arguments) {
    // Qt's image reader refuses pictures over 128 MiB by default; every
    // picture the decoder accepts must load as a Windows bitmap too.
    tarvo::setImageAllocationLimit(tarvo::LoadOptions{}.maxPixels);

    Image1->resize(100, 100);
    setWindowTitle(kTitle);
    setAcceptDrops(true);
    hALed1->SetValue(false);
    if (!arguments.isEmpty()) {
        FFileName = arguments.first();
        LoadOneFile(FFileName);
        EnterLoadedState();
    }
}

void TForm1::LoadOneFile(const QString& path) {
    tarvo::LoadResult loaded = tarvo::loadPicture(path);
    if (loaded.kind == tarvo::PictureKind::WindowsBitmap) {
        // Only the picture changes: the area keeps its size and stretching,
        // the window its size, title and status texts.
        Image1->setPicture(std::move(loaded.picture));
        return;
    }
    Carica_Image(path, std::move(loaded));
}

bool TForm1::Carica_Image(const QString& path, tarvo::LoadResult loaded) {
    if (loaded.kind == tarvo::PictureKind::TooLarge) {
        const QString why = !loaded.message.isEmpty() ? loaded.message
                                                      : tr("the picture is %1 × %2 pixels")
                                                            .arg(loaded.statedSize.width())
                                                            .arg(loaded.statedSize.height());
        FServices.showError(this, kMessageTitle,
                            tr("Cannot open %1:\n%2").arg(QDir::toNativeSeparators(path), why));
        return false;
    }
    if (loaded.kind != tarvo::PictureKind::Compressed || !loaded.compressed) {
        return false;
    }
    const tarvo::rle::DecodedImage& facts = *loaded.compressed;
    const int width = static_cast<int>(facts.width);
    const int height = static_cast<int>(facts.height);
    Image1->resize(width, height);
    resize(width > 235 ? width + 90 : 325, height > 320 ? height + 41 : 320);
    setWindowTitle(kTitle + QStringLiteral(" - ") + QFileInfo(path).fileName());
    setPanelText(0, path);
    setPanelText(1, QStringLiteral("Image %1x%2  %3 colors")
                        .arg(facts.width)
                        .arg(facts.height)
                        .arg(facts.colourCount));
    Image1->setPicture(std::move(loaded.picture));
    hALed1->SetValue(true);
    return true;
}

void TForm1::EnterLoadedState() {
    for (QWidget* command : {static_cast<QWidget*>(SaveBMP), static_cast<QWidget*>(SaveRLE),
                             static_cast<QWidget*>(ZoomIn), static_cast<QWidget*>(ZoomOut),
                             static_cast<QWidget*>(CheckBox1)}) {
        command->setEnabled(true);
    }
    Save1->setEnabled(true);
    SaveAsRLETarvocompressed1->setEnabled(true);
    ZoomInKey->setEnabled(true);
    ZoomOutKey->setEnabled(true);
}

void TForm1::Open1Click() {
    OpenDialog1.directory = QDir::currentPath();
    const QString path = FServices.getOpenFileName(this, OpenDialog1);
    if (path.isEmpty()) {
        return;
    }
    hALed1->SetValue(false);
    FFileName = path;
    LoadOneFile(path);
    EnterLoadedState();
}

void TForm1::WMDropFiles(const QStringList& paths) {
    // Each name is used whole, whatever its length.
    for (const QString& path : paths) {
        hALed1->SetValue(false);
        LoadOneFile(path);
        EnterLoadedState();
    }
}

void TForm1::dragEnterEvent(QDragEnterEvent* event) {
    const QList<QUrl> urls = event->mimeData()->urls();
    if (std::any_of(urls.begin(), urls.end(), [](const QUrl& url) { return url.isLocalFile(); })) {
        event->acceptProposedAction();
    }
}

void TForm1::dragMoveEvent(QDragMoveEvent* event) {
    event->acceptProposedAction();
}

void TForm1::dropEvent(QDropEvent* event) {
    QStringList paths;
    for (const QUrl& url : event->mimeData()->urls()) {
        if (url.isLocalFile()) {
            paths.push_back(url.toLocalFile());
        }
    }
    if (paths.isEmpty()) {
        return;
    }
    event->acceptProposedAction();
    WMDropFiles(paths);
}

QString TForm1::askSavePath() {
    if (SaveDialog1.selectedFile.isEmpty()) {
        SaveDialog1.directory = QDir::currentPath();
    }
    const QString path = FServices.getSaveFileName(this, SaveDialog1);
    if (!path.isEmpty()) {
        SaveDialog1.selectedFile = path;
    }
    return path;
}

void TForm1::Save1Click() {
    const QString path = askSavePath();
    if (path.isEmpty()) {
        return;
    }
    if (const auto error = tarvo::saveWindowsBitmap(Image1->picture(), path)) {
        showSaveError(path, *error);
        return;
    }
    setPanelText(0, QStringLiteral("Image saved as BMP"));
}

void TForm1::SaveRLEClick() {
    const QString path = askSavePath();
    if (path.isEmpty()) {
        return;
    }
    // The picture is converted to 24 bits in place and stays so; it looks
    // the same.
    tarvo::Picture picture = Image1->picture();
    const auto error = tarvo::saveCompressed(picture, path);
    Image1->setPicture(std::move(picture));
    if (error) {
        showSaveError(path, *error);
        return;
    }
    setPanelText(0, QStringLiteral("Image saved as RLE"));
}

void TForm1::showSaveError(const QString& path, const QString& message) {
    FServices.showError(this, kMessageTitle,
                        tr("Cannot save %1\n%2").arg(QDir::toNativeSeparators(path), message));
}

void TForm1::ZoomInClick() {
    const QSize area = Image1->size();
    // Doubling stops before a side passes the largest widget size; the
    // picture's proportions are kept by leaving both sides as they are.
    // A side of zero (left by an empty compressed picture) becomes one, so
    // zooming can always bring the area back.
    if (qint64{area.width()} * 2 <= kMaxAreaSide && qint64{area.height()} * 2 <= kMaxAreaSide) {
        Image1->resize(qMax(kMinAreaSide, area.width() * 2), qMax(kMinAreaSide, area.height() * 2));
    }
    Image1->setStretch(true);
}

void TForm1::ZoomOutClick() {
    const QSize area = Image1->size();
    // No side goes below one pixel: at zero the picture would vanish and no
    // doubling could bring it back.
    Image1->resize(qMax(kMinAreaSide, area.width() / 2), qMax(kMinAreaSide, area.height() / 2));
    Image1->setStretch(true);
}

void TForm1::CheckBox1Click() {
    Image1->setTransparent(CheckBox1->isChecked());
}

void TForm1::About1Click() {
    Form2->exec();
}

void TForm1::Exit1Click() {
    close();
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    if ((watched == ImageScroller->viewport() || watched == Image1) &&
        event->type() == QEvent::Wheel) {
        auto* wheel = static_cast<QWheelEvent*>(event);
        if (wheel->modifiers() & Qt::ControlModifier) {
            // Ctrl with the wheel zooms as the buttons do, one step a notch.
            FWheelRest += wheel->angleDelta().y();
            while (FWheelRest >= QWheelEvent::DefaultDeltasPerStep) {
                FWheelRest -= QWheelEvent::DefaultDeltasPerStep;
                if (ZoomIn->isEnabled()) {
                    ZoomInClick();
                }
            }
            while (FWheelRest <= -QWheelEvent::DefaultDeltasPerStep) {
                FWheelRest += QWheelEvent::DefaultDeltasPerStep;
                if (ZoomOut->isEnabled()) {
                    ZoomOutClick();
                }
            }
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

QString TForm1::panelText(int index) const {
    return (index == 0 ? StatusPanel0 : StatusPanel1)->text();
}

void TForm1::setPanelText(int index, const QString& text) {
    QLabel* panel = index == 0 ? StatusPanel0 : StatusPanel1;
    panel->setText(text);
    // The panels are narrow; the tool tip shows a clipped text whole.
    panel->setToolTip(text);
}
