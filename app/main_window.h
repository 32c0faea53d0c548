// TForm1: the viewer's main window. A command strip on the left (Panel1),
// the image area (Image1) in a scroll area beside it, the menu, the two-panel
// status bar and the "Compressed" lamp.
//
// Every way of loading (command line, Open, drop, the folder keys, paste)
// goes through ShowLoaded: the Windows-bitmap reader's picture replaces the
// picture alone, a compressed one goes to Carica_Image. The first load
// attempt enters the loaded state, which enables the picture commands for
// good: the Save RLE, Save BMP and two zoom buttons, the "Trasparent" check
// box, the two save menu items and the two zoom keys
// (setPictureCommandsEnabled holds the list).
#pragma once

#include "picture_io.h"
#include "status_panels.h"
#include "viewer_services.h"

#include <QMainWindow>
#include <QStringList>

class QAction;
class QCheckBox;
class QTimer;
class QFrame;
class QLabel;
class QMenu;
class QPushButton;
class QScrollArea;
class QStatusBar;
class QToolButton;
class ThhALed;
class TForm2;

namespace tarvo {
class ImageArea;
} // namespace tarvo

class TForm1 : public QMainWindow {
    Q_OBJECT

public:
    // `arguments` are the command-line arguments after the program name;
    // the first, when present, is the file shown at start-up.
    TForm1(tarvo::ViewerServices& services, const QStringList& arguments,
           QWidget* parent = nullptr);
    ~TForm1() override;

    // Zoom in stops before a side of the image area would pass this: the
    // largest size a Qt widget can take (QWIDGETSIZE_MAX).
    static constexpr int kMaxAreaSide = (1 << 24) - 1;
    static constexpr int kMinAreaSide = 1;
    // How long panel 0 says that the folder has no further picture.
    static constexpr int kNoticeMilliseconds = 2500;

    // How a Windows bitmap is shown. Open, the drop and paste replace the
    // picture alone (PictureOnly); the command line and the folder keys show
    // it as Carica_Image shows a compressed one (LikeCompressed): the area
    // and the window sized to it, its name in the title, its size and colour
    // count in the status bar, the lamp off.
    enum class BitmapShown { PictureOnly, LikeCompressed };

    QString panelText(int index) const;
    QString currentFileName() const { return FFileName; }

    // The command strip.
    QFrame* Panel1 = nullptr;
    QPushButton* OpenFile = nullptr;
    QPushButton* SaveRLE = nullptr;
    QPushButton* SaveBMP = nullptr;
    QToolButton* ZoomOut = nullptr;
    QToolButton* ZoomIn = nullptr;
    QCheckBox* CheckBox1 = nullptr;
    QLabel* Label1 = nullptr;
    ThhALed* hALed1 = nullptr;
    // The image area and the scroll area that pans it when it is larger than
    // the window.
    tarvo::ImageArea* Image1 = nullptr;
    QScrollArea* ImageScroller = nullptr;
    QStatusBar* StatusBar1 = nullptr;
    tarvo::StatusPanel* StatusPanel0 = nullptr;
    tarvo::StatusPanel* StatusPanel1 = nullptr;

    // MainMenu1 is menuBar().
    QMenu* File1 = nullptr;
    QMenu* Help1 = nullptr;
    QAction* Open1 = nullptr;
    QAction* SaveAsRLETarvocompressed1 = nullptr;
    QAction* Save1 = nullptr;
    QAction* N1 = nullptr;
    QAction* Exit1 = nullptr;
    QAction* About1 = nullptr;
    // Ctrl++ and Ctrl+-: not in the menu, enabled with the zoom buttons.
    QAction* ZoomInKey = nullptr;
    QAction* ZoomOutKey = nullptr;
    // F10: opens the "File" menu.
    QAction* MenuKey = nullptr;
    // Page Down (or Space on the picture), Page Up or Backspace: the next or
    // previous picture of the shown file's folder. Ctrl+C and Ctrl+V: copy
    // the picture, open the clipboard's. None of them is in the menu.
    QAction* NextPictureKey = nullptr;
    QAction* PreviousPictureKey = nullptr;
    QAction* CopyKey = nullptr;
    QAction* PasteKey = nullptr;

    // The About window, created hidden with the main window.
    TForm2* Form2 = nullptr;

    tarvo::FileDialogRequest OpenDialog1;
    tarvo::FileDialogRequest SaveDialog1;

public slots:
    // Shows `loaded` when it is a compressed picture, sizing the area and
    // the window to it; answers whether it did. A compressed picture too
    // large to open is reported in a message box; anything else changes
    // nothing.
    bool Carica_Image(const QString& path, tarvo::LoadResult loaded);
    void LoadOneFile(const QString& path);
    void EnterLoadedState();
    // Open's steps after its dialog, given what loading the chosen path
    // gave: lamp off, current file name, show, loaded state. The folder
    // keys open through it too.
    void OpenPath(const QString& path, tarvo::LoadResult loaded,
                  BitmapShown bitmaps = BitmapShown::PictureOnly);

    void Open1Click();
    void WMDropFiles(const QStringList& paths);
    void Save1Click();
    void SaveRLEClick();
    void ZoomInClick();
    void ZoomOutClick();
    void CheckBox1Click();
    void About1Click();
    void Exit1Click();
    void NextPictureClick();
    void PreviousPictureClick();
    void CopyClick();
    void PasteClick();

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    void CreateControls();
    void CreateMenu();
    void FormCreate(const QStringList& arguments);
    // The one list of what the loaded state enables.
    void setPictureCommandsEnabled(bool enabled);
    // Shows what a load gave: a Windows bitmap's picture alone, a
    // compressed picture through Carica_Image. A file's picture becomes the
    // place the folder keys step from.
    void ShowLoaded(const QString& path, tarvo::LoadResult loaded, bool fromFile = true,
                    BitmapShown bitmaps = BitmapShown::PictureOnly);
    // Carica_Image's showing of a picture of `size`, for either kind: the
    // area and the window sized to it, the title, both status panels, the
    // picture, the lamp (lit for a compressed one).
    void ShowSized(const QString& path, QSize size, std::uint64_t colourCount,
                   tarvo::Picture picture, bool compressed);
    // Whether a load gave something Open shows or reports: a picture of
    // either kind, or one too large to open.
    static bool IsOpenable(tarvo::PictureKind kind);
    void reportOpenError(const QString& text);
    // Sizes the window to the outer size `outer`, frame included, grown
    // where needed to show all of `picture` (when given) without scroll
    // bars, and kept within the available area of the screen it is on
    // (moved back inside that area where it would reach past it); scroll
    // bars pan the rest of the picture.
    void fitToScreen(QSize outer, QSize picture = {});
    // fitToScreen again with the same sizes once the frame is known: when
    // the frame differs from the one the last fit knew, or the window
    // reaches past the screen's available area.
    void refitToFrame();
    // Opens the picture after (+1) or before (-1) FPlace in its folder.
    void StepThroughFolder(int direction);
    // Shows `text` in panel 0 for kNoticeMilliseconds, then what was there.
    void showNotice(const QString& text);
    // The picture area's accessible name: the shown picture's file (from
    // `path`) and its size in pixels, or that there is no picture.
    void nameImageArea(const QString& path);
    void setPanelText(int index, const QString& text);
    // Shows the shared save dialog; the chosen path, kept for next time, or
    // an empty string when the user cancels.
    QString askSavePath();
    void showSaveError(const QString& path, const QString& message);

    tarvo::ViewerServices& FServices;
    QString FFileName;
    // The file the folder keys step from: the last one whose load gave a
    // picture (or one too large to open), by any way of loading.
    QString FPlace;
    // While a drop is loaded, its files' messages, shown in one box at its
    // end rather than one box a file.
    QStringList* FGatheredErrors = nullptr;
    QSize FFitWanted;  // the window-size rule's last outer size
    QSize FFitPicture; // and the picture it was for
    QSize FFitFrame;   // the frame's size when it was applied
    bool FRefitWhenShown = false;
    QTimer* FNoticeTimer = nullptr;
    QString FNoticeHides; // panel 0's text under the notice
    // Wheel turns smaller than one notch, kept until they add up to one.
    int FWheelRest = 0;
};
