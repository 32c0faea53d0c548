#include "main_window.h"

#include "ALed.h"
#include "About.h"
#include "accessibility.h"
#include "colour_reducer.h"
#include "compressed_colours.h"
#include "folder_walk.h"
#include "glyph_icon.h"
#include "image_area.h"
#include "save_messages.h"
#include "tarvo_version.h"
#include "window_font.h"
#include "window_frame.h"
#include "windows_bitmap_writer.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QFrame>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QWheelEvent>

namespace {

const QString kTitle = QStringLiteral(TARVO_TITLE);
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
    button->setIcon(tarvo::glyphIcon(glyph));
    button->setIconSize(QSize(16, 16));
    // Reached by Tab, as the design's strip is walked by keys; a click
    // leaves the focus where it was.
    button->setFocusPolicy(Qt::TabFocus);
    return button;
}

} // namespace

TForm1::TForm1(tarvo::ViewerServices& services, const QStringList& arguments, QWidget* parent)
    : QMainWindow(parent), FServices(services) {
    tarvo::installViewerAccessibility();
    setObjectName(QStringLiteral("Form1"));
    setFont(tarvo::windowFont());
    move(194, 110);
    resize(341, 320);

    CreateControls();
    CreateMenu();
    fitToScreen({341, 320}); // the outer size, once the frame is known
    setPictureCommandsEnabled(false);
    FNoticeTimer = new QTimer(this);
    FNoticeTimer->setSingleShot(true);
    FNoticeTimer->setInterval(kNoticeMilliseconds);
    connect(FNoticeTimer, &QTimer::timeout, this, [this] {
        // What was in panel 0 comes back, unless something wrote it since.
        StatusPanel0->setText(FNoticeHides);
    });

    OpenDialog1.title = tr("Open");
    // "Bimap" is the program's own spelling of the open dialog's filter, kept
    // on purpose: do not correct it. The save dialog says "Bitmap".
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
    // The glyphs say it to the eye; these say it to a screen reader.
    ZoomOut->setAccessibleName(tr("Zoom out"));
    ZoomIn->setAccessibleName(tr("Zoom in"));
    // "Trasparent" is the program's own spelling of this caption, kept on
    // purpose: do not correct it.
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
    // The lamp is read as "Compressed", on or off.
    Label1->setBuddy(hALed1);

    Image1 = new tarvo::ImageArea;
    Image1->setObjectName(QStringLiteral("Image1"));
    // The last stop of Tab; arrow keys on it scroll the picture (the scroll
    // area gets them from it), Space opens the folder's next picture.
    Image1->setFocusPolicy(Qt::StrongFocus);
    nameImageArea(QString());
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
    ImageScroller->setFocusPolicy(Qt::NoFocus);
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
    // 250 and 100 wide when there is room. In a narrower window the path in
    // panel 0 gives way, so the picture's size and colour count stay whole.
    auto* panels = new tarvo::StatusPanels(StatusBar1);
    StatusPanel0 = panels->addPanel(250, false, QStringLiteral("StatusPanel0"));
    StatusPanel1 = panels->addPanel(100, true, QStringLiteral("StatusPanel1"));
    StatusBar1->addWidget(panels, 1);
    setStatusBar(StatusBar1);

    connect(OpenFile, &QPushButton::clicked, this, &TForm1::Open1Click);
    connect(SaveRLE, &QPushButton::clicked, this, &TForm1::SaveRLEClick);
    connect(SaveBMP, &QPushButton::clicked, this, &TForm1::Save1Click);
    connect(ZoomOut, &QToolButton::clicked, this, &TForm1::ZoomOutClick);
    connect(ZoomIn, &QToolButton::clicked, this, &TForm1::ZoomInClick);
    connect(CheckBox1, &QCheckBox::toggled, this, &TForm1::CheckBox1Click);

    // Tab walks the strip from top to bottom, then the picture. Return and
    // Enter press a focused button or toggle the check box, as Space does.
    QWidget* order[] = {OpenFile, SaveRLE, SaveBMP, ZoomOut, ZoomIn, CheckBox1, Image1};
    for (std::size_t i = 0; i + 1 < std::size(order); ++i) {
        setTabOrder(order[i], order[i + 1]);
    }
    for (QAbstractButton* button :
         {static_cast<QAbstractButton*>(OpenFile), static_cast<QAbstractButton*>(SaveRLE),
          static_cast<QAbstractButton*>(SaveBMP), static_cast<QAbstractButton*>(ZoomOut),
          static_cast<QAbstractButton*>(ZoomIn), static_cast<QAbstractButton*>(CheckBox1)}) {
        button->installEventFilter(this);
    }
}

void TForm1::CreateMenu() {
    // ImageList1: 0 an open folder, 1 a diskette, 2 a door.
    const QIcon ImageList1[] = {tarvo::glyphIcon(QStringLiteral(":/menu/open.bmp")),
                                tarvo::glyphIcon(QStringLiteral(":/menu/save.bmp")),
                                tarvo::glyphIcon(QStringLiteral(":/menu/exit.bmp"))};

    File1 = menuBar()->addMenu(QStringLiteral("&File"));
    File1->setObjectName(QStringLiteral("File1"));
    Open1 = File1->addAction(ImageList1[0], QStringLiteral("&Open"));
    Open1->setObjectName(QStringLiteral("Open1"));
    Open1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    SaveAsRLETarvocompressed1 = File1->addAction(QStringLiteral("Save As &RLE (Tarvo compressed)"));
    SaveAsRLETarvocompressed1->setObjectName(QStringLiteral("SaveAsRLETarvocompressed1"));
    Save1 = File1->addAction(ImageList1[1], QStringLiteral("Save As &BMP (Windows standard)"));
    Save1->setObjectName(QStringLiteral("Save1"));
    Save1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    N1 = File1->addSeparator();
    N1->setObjectName(QStringLiteral("N1"));
    Exit1 = File1->addAction(ImageList1[2], QStringLiteral("E&xit"));
    Exit1->setObjectName(QStringLiteral("Exit1"));
    Exit1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));

    Help1 = menuBar()->addMenu(QStringLiteral("&Help"));
    Help1->setObjectName(QStringLiteral("Help1"));
    About1 = Help1->addAction(QStringLiteral("&About"));
    About1->setObjectName(QStringLiteral("About1"));

    // Ctrl+= as well: on most keyboards "+" needs Shift and shares its key
    // with "=".
    ZoomInKey = new QAction(this);
    ZoomInKey->setObjectName(QStringLiteral("ZoomInKey"));
    ZoomInKey->setShortcuts(
        {QKeySequence(Qt::CTRL | Qt::Key_Plus), QKeySequence(Qt::CTRL | Qt::Key_Equal)});
    ZoomOutKey = new QAction(this);
    ZoomOutKey->setObjectName(QStringLiteral("ZoomOutKey"));
    ZoomOutKey->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Minus));
    addAction(ZoomInKey);
    addAction(ZoomOutKey);

    // F10 opens the first menu, as on the desktops; Alt with a menu's
    // underlined letter opens that one (Qt's own mnemonics).
    MenuKey = new QAction(this);
    MenuKey->setObjectName(QStringLiteral("MenuKey"));
    MenuKey->setShortcut(QKeySequence(Qt::Key_F10));
    addAction(MenuKey);
    connect(MenuKey, &QAction::triggered, this,
            [this] { menuBar()->setActiveAction(File1->menuAction()); });

    // The keys of every picture viewer: Page Down for the next picture of
    // the folder, Page Up and Backspace for the previous one, wherever the
    // focus is. Space opens the next one too while the picture has the
    // focus (eventFilter), but not on a button, which it presses.
    NextPictureKey = new QAction(this);
    NextPictureKey->setObjectName(QStringLiteral("NextPictureKey"));
    NextPictureKey->setShortcut(QKeySequence(Qt::Key_PageDown));
    PreviousPictureKey = new QAction(this);
    PreviousPictureKey->setObjectName(QStringLiteral("PreviousPictureKey"));
    PreviousPictureKey->setShortcuts(
        {QKeySequence(Qt::Key_PageUp), QKeySequence(Qt::Key_Backspace)});
    CopyKey = new QAction(this);
    CopyKey->setObjectName(QStringLiteral("CopyKey"));
    CopyKey->setShortcut(QKeySequence::Copy);
    PasteKey = new QAction(this);
    PasteKey->setObjectName(QStringLiteral("PasteKey"));
    PasteKey->setShortcut(QKeySequence::Paste);
    addActions({NextPictureKey, PreviousPictureKey, CopyKey, PasteKey});

    connect(Open1, &QAction::triggered, this, &TForm1::Open1Click);
    connect(SaveAsRLETarvocompressed1, &QAction::triggered, this, &TForm1::SaveRLEClick);
    connect(Save1, &QAction::triggered, this, &TForm1::Save1Click);
    connect(Exit1, &QAction::triggered, this, &TForm1::Exit1Click);
    connect(About1, &QAction::triggered, this, &TForm1::About1Click);
    connect(ZoomInKey, &QAction::triggered, this, &TForm1::ZoomInClick);
    connect(ZoomOutKey, &QAction::triggered, this, &TForm1::ZoomOutClick);
    connect(NextPictureKey, &QAction::triggered, this, &TForm1::NextPictureClick);
    connect(PreviousPictureKey, &QAction::triggered, this, &TForm1::PreviousPictureClick);
    connect(CopyKey, &QAction::triggered, this, &TForm1::CopyClick);
    connect(PasteKey, &QAction::triggered, this, &TForm1::PasteClick);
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
        ShowLoaded(FFileName, tarvo::loadPicture(FFileName), true, BitmapShown::LikeCompressed);
        EnterLoadedState();
    }
}

void TForm1::LoadOneFile(const QString& path) {
    ShowLoaded(path, tarvo::loadPicture(path));
}

bool TForm1::IsOpenable(tarvo::PictureKind kind) {
    return kind == tarvo::PictureKind::WindowsBitmap || kind == tarvo::PictureKind::Compressed ||
           kind == tarvo::PictureKind::TooLarge;
}

void TForm1::ShowLoaded(const QString& path, tarvo::LoadResult loaded, bool fromFile,
                        BitmapShown bitmaps) {
    if (fromFile && IsOpenable(loaded.kind)) {
        FPlace = path;
    }
    if (loaded.kind == tarvo::PictureKind::WindowsBitmap) {
        if (bitmaps == BitmapShown::LikeCompressed) {
            const QSize size = loaded.picture.image.size();
            const std::uint64_t colours = tarvo::countImageColours(loaded.picture.image);
            ShowSized(path, size, colours, std::move(loaded.picture), false);
            return;
        }
        // Only the picture changes: the area keeps its size and stretching,
        // the window its size, title and status texts.
        Image1->setPicture(std::move(loaded.picture));
        nameImageArea(path);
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
        reportOpenError(tr("Cannot open %1:\n%2").arg(QDir::toNativeSeparators(path), why));
        return false;
    }
    if (loaded.kind != tarvo::PictureKind::Compressed || !loaded.compressed) {
        return false;
    }
    const tarvo::rle::DecodedImage& facts = *loaded.compressed;
    // The header's size: a picture of width or height 0 has no image.
    const QSize size(static_cast<int>(facts.width), static_cast<int>(facts.height));
    ShowSized(path, size, facts.colourCount, std::move(loaded.picture), true);
    return true;
}

void TForm1::ShowSized(const QString& path, QSize size, std::uint64_t colourCount,
                       tarvo::Picture picture, bool compressed) {
    const int width = size.width();
    const int height = size.height();
    Image1->resize(width, height);
    fitToScreen({width > 235 ? width + 90 : 325, height > 320 ? height + 41 : 320},
                {width, height});
    setWindowTitle(kTitle + QStringLiteral(" - ") + QFileInfo(path).fileName());
    setPanelText(0, path);
    // The program's own text, kept on purpose: two spaces before the count,
    // and "colors" in that spelling.
    setPanelText(1,
                 QStringLiteral("Image %1x%2  %3 colors").arg(width).arg(height).arg(colourCount));
    Image1->setPicture(std::move(picture));
    nameImageArea(path);
    hALed1->SetValue(compressed);
}

void TForm1::fitToScreen(QSize outer, QSize picture) {
    FFitWanted = outer;
    FFitPicture = picture;
    // The sizes are the window's outer ones, its frame (the title bar and
    // borders the window manager adds) included. Before the window is first
    // shown the frame is not known yet (Qt reports none): fitted again once
    // it is.
    FRefitWhenShown = !isVisible();
    const QSize frame = frameGeometry().size() - size();
    FFitFrame = frame;
    // Qt's frame is rounded to logical pixels on each side; where the
    // window manager tells it in device pixels, the client size is worked
    // out from that, so that the outer size on screen is the one asked for
    // (to the device pixel the scale allows) at every scale factor.
    const std::optional<QMargins> deviceFrame = tarvo::deviceFrameMargins(*this);
    const auto clientFor = [&](QSize outerSize, bool roundUp) {
        return deviceFrame
                   ? tarvo::clientSizeInside(outerSize, *deviceFrame, devicePixelRatio(), roundUp)
                   : outerSize - frame;
    };
    // Where the outer size would cut the picture (the menu and status bars
    // take more than the room it leaves them), the window grows until the
    // whole picture shows.
    const int framing = 2 * ImageScroller->frameWidth();
    const int menu = menuBar()->isNativeMenuBar() ? 0 : menuBar()->sizeHint().height();
    const QSize whole = picture.isEmpty()
                            ? QSize()
                            : picture + QSize(80 + framing, menu + StatusBar1->height() + framing);
    QSize wanted = clientFor(outer, true).expandedTo(whole);
    const QScreen* on = screen();
    if (!on) {
        resize(wanted);
        return;
    }
    // Never larger than the screen's available area, frame included.
    const QRect available = on->availableGeometry();
    const QSize room = clientFor(available.size(), false);
    // A side held at the screen's edge gets a scroll bar, which takes room
    // from the other side: that side grows by the bar's width where the
    // screen has room for it, rather than show a second bar. Growing one
    // side may bring the other's bar too.
    if (!whole.isEmpty()) {
        const QSize bars(ImageScroller->verticalScrollBar()->sizeHint().width(),
                         ImageScroller->horizontalScrollBar()->sizeHint().height());
        for (QSize need = whole;;) {
            const QSize next = whole + QSize(need.height() > room.height() ? bars.width() : 0,
                                             need.width() > room.width() ? bars.height() : 0);
            if (next == need)
                break;
            need = next;
            wanted = wanted.expandedTo(need);
        }
    }
    resize(wanted.boundedTo(room));
    // Moved back where it would reach past the area's right or bottom edge,
    // so its status bar and scroll bars are in sight.
    const QRect bounds = frameGeometry();
    const QPoint inside(
        std::clamp(bounds.x(), available.left(),
                   std::max(available.left(), available.right() + 1 - bounds.width())),
        std::clamp(bounds.y(), available.top(),
                   std::max(available.top(), available.bottom() + 1 - bounds.height())));
    if (inside != bounds.topLeft()) {
        move(inside);
    }
}

void TForm1::refitToFrame() {
    const QScreen* on = screen();
    const bool frameChanged = frameGeometry().size() - size() != FFitFrame;
    if (frameChanged || (on && !on->availableGeometry().contains(frameGeometry()))) {
        const bool pending = FRefitWhenShown;
        fitToScreen(FFitWanted, FFitPicture);
        FRefitWhenShown = pending;
    }
}

void TForm1::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (FRefitWhenShown) {
        // The window manager tells the frame's size a moment after the
        // window appears, with a move; moves in the first second are
        // checked, later ones are the user's.
        QTimer::singleShot(0, this, &TForm1::refitToFrame);
        QTimer::singleShot(1000, this, [this] { FRefitWhenShown = false; });
    }
}

void TForm1::moveEvent(QMoveEvent* event) {
    QMainWindow::moveEvent(event);
    if (FRefitWhenShown && isVisible()) {
        refitToFrame();
    }
}

void TForm1::reportOpenError(const QString& text) {
    if (FGatheredErrors) {
        FGatheredErrors->push_back(text);
        return;
    }
    FServices.showError(this, kMessageTitle, text);
}

void TForm1::setPictureCommandsEnabled(bool enabled) {
    for (QWidget* command : {static_cast<QWidget*>(SaveBMP), static_cast<QWidget*>(SaveRLE),
                             static_cast<QWidget*>(ZoomIn), static_cast<QWidget*>(ZoomOut),
                             static_cast<QWidget*>(CheckBox1)}) {
        command->setEnabled(enabled);
    }
    for (QAction* command : {Save1, SaveAsRLETarvocompressed1, ZoomInKey, ZoomOutKey}) {
        command->setEnabled(enabled);
    }
}

void TForm1::EnterLoadedState() {
    setPictureCommandsEnabled(true);
}

void TForm1::Open1Click() {
    OpenDialog1.directory = QDir::currentPath();
    const QString path = FServices.getOpenFileName(this, OpenDialog1);
    if (path.isEmpty()) {
        return;
    }
    OpenPath(path, tarvo::loadPicture(path));
}

void TForm1::OpenPath(const QString& path, tarvo::LoadResult loaded, BitmapShown bitmaps) {
    hALed1->SetValue(false);
    FFileName = path;
    ShowLoaded(path, std::move(loaded), true, bitmaps);
    EnterLoadedState();
}

void TForm1::WMDropFiles(const QStringList& paths) {
    // Each name is used whole, whatever its length. Files that cannot be
    // opened are told in one message at the end, not one box a file.
    QStringList errors;
    FGatheredErrors = &errors;
    auto stopGathering = qScopeGuard([this] { FGatheredErrors = nullptr; });
    for (const QString& path : paths) {
        hALed1->SetValue(false);
        LoadOneFile(path);
        EnterLoadedState();
    }
    stopGathering.dismiss();
    FGatheredErrors = nullptr;
    if (!errors.isEmpty()) {
        FServices.showError(this, kMessageTitle, errors.join(QStringLiteral("\n\n")));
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

namespace {

enum class ColourAnswer { Reduce, SaveAll, Cancel };

// Asks what to do with a picture whose file would hold more palette entries
// than the Tarvo software's 3000-entry table shows, in the words every
// writer of the format uses (save_messages.h).
ColourAnswer askColourReduction(QWidget* parent, const tarvo::rle::ColourCount& colours) {
    QMessageBox box(QMessageBox::Question, kMessageTitle,
                    QString::fromStdString(tarvo::rle::colourQuestion(colours)),
                    QMessageBox::NoButton, parent);
    box.setInformativeText(QString::fromUtf8(tarvo::rle::colourQuestionDetail()));
    QPushButton* reduce =
        box.addButton(QString::fromUtf8(tarvo::rle::reduceAnswer()), QMessageBox::AcceptRole);
    QPushButton* all =
        box.addButton(QString::fromUtf8(tarvo::rle::keepAllAnswer()), QMessageBox::DestructiveRole);
    box.addButton(QMessageBox::Cancel);
    box.setDefaultButton(reduce);
    box.exec();
    if (box.clickedButton() == reduce) {
        return ColourAnswer::Reduce;
    }
    return box.clickedButton() == all ? ColourAnswer::SaveAll : ColourAnswer::Cancel;
}

} // namespace

void TForm1::SaveRLEClick() {
    const QString path = askSavePath();
    if (path.isEmpty()) {
        return;
    }
    // The picture is converted to 24 bits in place and stays so; it looks
    // the same. Alpha is ignored and black is index 0, as in every save of
    // the viewer.
    tarvo::Picture picture = Image1->picture();
    auto prepared = tarvo::prepareCompressed(picture);
    if (!prepared) {
        showSaveError(path, tarvo::saveFailureText(prepared.failure()));
        return;
    }
    tarvo::rle::SaveOptions options;
    if (!prepared->colours.fitsLegacyReaders()) {
        const ColourAnswer answer = askColourReduction(this, prepared->colours);
        if (answer == ColourAnswer::Cancel) {
            return;
        }
        if (answer == ColourAnswer::Reduce) {
            options.reduce = tarvo::rle::kFitLegacyReaders;
        }
    }
    const auto error = tarvo::savePrepared(prepared.value(), options, path);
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
    // doubling could bring it back. Nor is one side held at one while the
    // other halves, which would lose the picture's proportions: once halving
    // would take either side below one, zooming out does nothing.
    if (area.width() / 2 < kMinAreaSide || area.height() / 2 < kMinAreaSide) {
        return;
    }
    Image1->resize(area.width() / 2, area.height() / 2);
    Image1->setStretch(true);
}

void TForm1::CheckBox1Click() {
    Image1->setTransparent(CheckBox1->isChecked());
}

void TForm1::About1Click() {
    Form2->exec();
    tarvo::giveKeyboardBack(this);
}

void TForm1::Exit1Click() {
    close();
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool plain =
            key->modifiers() == Qt::NoModifier || key->modifiers() == Qt::KeypadModifier;
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        if (watched == Image1 && key->key() == Qt::Key_Space && plain) {
            NextPictureClick();
            return true;
        }
        if (auto* button = qobject_cast<QAbstractButton*>(watched); button && enter && plain) {
            button->click();
            return true;
        }
    }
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
    tarvo::StatusPanel* panel = index == 0 ? StatusPanel0 : StatusPanel1;
    if (index == 0) {
        FNoticeTimer->stop(); // a notice showing gives way, and stays gone
    }
    panel->setText(text);
    // Panel 0 may elide a long path; the tool tip shows it whole.
    panel->setToolTip(text);
}

void TForm1::NextPictureClick() {
    StepThroughFolder(+1);
}

void TForm1::PreviousPictureClick() {
    StepThroughFolder(-1);
}

void TForm1::StepThroughFolder(int direction) {
    if (FPlace.isEmpty()) {
        return;
    }
    const bool opened = tarvo::stepThroughFolder(FPlace, direction, [this](const QString& path) {
        tarvo::LoadResult loaded = tarvo::loadPicture(path);
        if (!IsOpenable(loaded.kind)) {
            return false;
        }
        OpenPath(path, std::move(loaded), BitmapShown::LikeCompressed);
        return true;
    });
    if (!opened) {
        showNotice(direction > 0 ? tr("Last picture in the folder")
                                 : tr("First picture in the folder"));
    }
}

void TForm1::CopyClick() {
    const QImage& image = Image1->picture().image;
    if (image.isNull()) {
        return;
    }
    // In the colours the picture is shown in: a compressed picture's display
    // colours, not Qt's expansion of its 5-6-5 words.
    QApplication::clipboard()->setImage(tarvo::toTrueColour(image));
}

void TForm1::PasteClick() {
    // A Windows bitmap another program put on the clipboard goes through the
    // load path once, as its file would: refused from its header when it is
    // too large, and decoded into the one picture kept. Qt's own decoding of
    // the clipboard's picture knows no limit, and the picture was copied
    // twice more after it.
    const QMimeData* mime = QApplication::clipboard()->mimeData();
    if (mime && mime->hasFormat(QStringLiteral("image/bmp"))) {
        tarvo::LoadResult loaded =
            tarvo::loadPictureFromBytes(mime->data(QStringLiteral("image/bmp")));
        if (loaded.kind == tarvo::PictureKind::WindowsBitmap ||
            loaded.kind == tarvo::PictureKind::TooLarge) {
            const bool shown = loaded.kind == tarvo::PictureKind::WindowsBitmap;
            if (shown) {
                hALed1->SetValue(false);
            }
            ShowLoaded(tr("the clipboard's picture"), std::move(loaded), false);
            if (shown) {
                EnterLoadedState();
            }
            return;
        }
    }
    QImage image = QApplication::clipboard()->image();
    if (image.isNull()) {
        return;
    }
    // Opened as the same picture in a Windows-bitmap file would be, through
    // the same reader: it replaces the picture only.
    tarvo::PixelDepth depth =
        image.hasAlphaChannel() ? tarvo::PixelDepth::Rgb32 : tarvo::PixelDepth::Rgb24;
    if (image.format() == QImage::Format_Indexed8) {
        depth = tarvo::PixelDepth::Indexed8;
    } else if (image.format() == QImage::Format_Mono || image.format() == QImage::Format_MonoLSB) {
        depth = tarvo::PixelDepth::Mono1;
    }
    const QByteArray bytes = tarvo::encodeWindowsBitmap({std::move(image), depth});
    hALed1->SetValue(false);
    ShowLoaded(tr("the clipboard's picture"), tarvo::loadPictureFromBytes(bytes), false);
    EnterLoadedState();
}

void TForm1::nameImageArea(const QString& path) {
    const QImage& image = Image1->picture().image;
    if (image.isNull()) {
        Image1->setAccessibleName(tr("No picture"));
        return;
    }
    // The file's name without its folder: the whole path is in panel 0.
    const QString name = path.isEmpty() ? tr("Picture") : QFileInfo(path).fileName();
    Image1->setAccessibleName(
        tr("%1, %2 × %3 pixels").arg(name).arg(image.width()).arg(image.height()));
}

void TForm1::showNotice(const QString& text) {
    if (!FNoticeTimer->isActive()) {
        FNoticeHides = StatusPanel0->text();
    }
    StatusPanel0->setText(text);
    FNoticeTimer->start();
}
