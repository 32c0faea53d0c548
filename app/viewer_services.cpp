#include "viewer_services.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QUrl>

namespace tarvo {

// Once a modal dialog has closed, the window that opened it has the
// keyboard again. The window manager gives it the focus as the dialog goes,
// but under openbox on a loaded machine Qt was seen to miss it: the window
// manager called the main window active, Qt called no window active, the
// focus moved without telling a screen reader and the window's shortcuts
// did not fire. So when, after the dialog's events, no window of ours is
// active, the opener is made the active one. (QApplication::setActiveWindow
// is deprecated from Qt 6.5 on, without a public replacement that sets
// Qt's own idea of the active window.)
void giveKeyboardBack(QWidget* parent) {
    if (!parent) {
        return;
    }
    QPointer<QWidget> window = parent->window();
    QTimer::singleShot(0, window, [window] {
        if (window && window->isVisible() && !QApplication::activeWindow()) {
            QT_WARNING_PUSH
            QT_WARNING_DISABLE_DEPRECATED
            QApplication::setActiveWindow(window);
            QT_WARNING_POP
        }
    });
}

namespace {

QString runFileDialog(QWidget* parent, const FileDialogRequest& request,
                      QFileDialog::AcceptMode mode) {
    QFileDialog dialog(parent, request.title, request.directory);
    dialog.setAcceptMode(mode);
    dialog.setFileMode(mode == QFileDialog::AcceptOpen ? QFileDialog::ExistingFile
                                                       : QFileDialog::AnyFile);
    dialog.setNameFilters(request.nameFilters);
    dialog.setDefaultSuffix(request.defaultSuffix);
    dialog.setOption(QFileDialog::DontConfirmOverwrite, !request.confirmOverwrite);
    if (!request.selectedFile.isEmpty()) {
        dialog.selectFile(request.selectedFile);
    }
    const int result = dialog.exec();
    giveKeyboardBack(parent);
    if (result != QDialog::Accepted) {
        return {};
    }
    return dialog.selectedFiles().value(0);
}

} // namespace

QString DesktopServices::getOpenFileName(QWidget* parent, const FileDialogRequest& request) {
    return runFileDialog(parent, request, QFileDialog::AcceptOpen);
}

QString DesktopServices::getSaveFileName(QWidget* parent, const FileDialogRequest& request) {
    return runFileDialog(parent, request, QFileDialog::AcceptSave);
}

void DesktopServices::showError(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox::critical(parent, title, text);
    giveKeyboardBack(parent);
}

void DesktopServices::openUrl(const QUrl& url) {
    QDesktopServices::openUrl(url);
}

} // namespace tarvo
