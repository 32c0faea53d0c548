// TForm1: the viewer's main window. A command strip on the left (Panel1),
// the image area (Image1) in a scroll area beside it, the menu, the two-panel
// status bar and the "Compressed" lamp.
//
// Every way of loading (command line, Open, drop) goes through LoadOneFile:
// the Windows-bitmap reader first, then Carica_Image for compressed files.
// The first load attempt enters the loaded state, which enables the seven
// picture commands for good.
#pragma once

#include "picture_io.h"
#include "viewer_services.h"

#include <QMainWindow>
#include <QStringList>

class QAction;
class QCheckBox;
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
}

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
    QLabel* StatusPanel0 = nullptr;
    QLabel* StatusPanel1 = nullptr;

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

    void Open1Click();
    void WMDropFiles(const QStringList& paths);
    void Save1Click();
    void SaveRLEClick();
    void ZoomInClick();
    void ZoomOutClick();
    void CheckBox1Click();
    void About1Click();
    void Exit1Click();

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void CreateControls();
    void CreateMenu();
    void FormCreate(const QStringList& arguments);
    void setPanelText(int index, const QString& text);
    // Shows the shared save dialog; the chosen path, kept for next time, or
    // an empty string when the user cancels.
    QString askSavePath();
    void showSaveError(const QString& path, const QString& message);

    tarvo::ViewerServices& FServices;
    QString FFileName;
    // Wheel turns smaller than one notch, kept until they add up to one.
    int FWheelRest = 0;
};
