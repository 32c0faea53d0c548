// The viewer's ways out to the desktop: the file dialogs, the error message
// box and the web browser. The windows reach them only through this
// interface, so tests can answer the dialogs and record the messages.
#pragma once

#include <QString>
#include <QStringList>

class QUrl;
class QWidget;

namespace tarvo {

// What a file dialog starts with.
struct FileDialogRequest {
    QString title;
    QStringList nameFilters; // "Bimap (*.bmp)", "All (*)"
    QString defaultSuffix;   // added when the name typed has none
    QString directory;       // where the dialog opens
    QString selectedFile;    // the name proposed, empty for none
    bool confirmOverwrite = false;
};

class ViewerServices {
public:
    virtual ~ViewerServices() = default;

    // The chosen path, or an empty string when the user cancels.
    virtual QString getOpenFileName(QWidget* parent, const FileDialogRequest& request) = 0;
    virtual QString getSaveFileName(QWidget* parent, const FileDialogRequest& request) = 0;
    // A modal message box with an OK button.
    virtual void showError(QWidget* parent, const QString& title, const QString& text) = 0;
    // Opens an address in the user's browser; the outcome is not checked.
    virtual void openUrl(const QUrl& url) = 0;
};

// After a modal dialog opened over `parent` has closed: makes sure the
// window that opened it has the keyboard again (see the definition for the
// race it mends).
void giveKeyboardBack(QWidget* parent);

// The real desktop: QFileDialog, QMessageBox and QDesktopServices.
class DesktopServices final : public ViewerServices {
public:
    QString getOpenFileName(QWidget* parent, const FileDialogRequest& request) override;
    QString getSaveFileName(QWidget* parent, const FileDialogRequest& request) override;
    void showError(QWidget* parent, const QString& title, const QString& text) override;
    void openUrl(const QUrl& url) override;
};

} // namespace tarvo
