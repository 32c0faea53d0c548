// The viewer's desktop services for tests and benchmarks: the file dialogs
// answer from queues (an empty or used-up queue is a cancel), a hook may run
// between the open dialog and its answer, and every request, message and
// opened address is recorded. No dialog or message box is ever shown.
#pragma once

#include "viewer_services.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>

namespace tarvo::test {

class FakeViewerServices final : public tarvo::ViewerServices {
public:
    QStringList openAnswers;
    QStringList saveAnswers;
    QList<tarvo::FileDialogRequest> openRequests;
    QList<tarvo::FileDialogRequest> saveRequests;
    QStringList errors;
    QList<QUrl> openedUrls;
    // Runs after the user "confirms" the open dialog, before the viewer reads.
    std::function<void(const QString&)> afterOpenDialog;

    QString getOpenFileName(QWidget*, const tarvo::FileDialogRequest& request) override {
        openRequests.push_back(request);
        const QString path = openAnswers.isEmpty() ? QString() : openAnswers.takeFirst();
        if (afterOpenDialog && !path.isEmpty())
            afterOpenDialog(path);
        return path;
    }
    QString getSaveFileName(QWidget*, const tarvo::FileDialogRequest& request) override {
        saveRequests.push_back(request);
        return saveAnswers.isEmpty() ? QString() : saveAnswers.takeFirst();
    }
    void showError(QWidget*, const QString&, const QString& text) override {
        errors.push_back(text);
    }
    void openUrl(const QUrl& url) override { openedUrls.push_back(url); }
};

} // namespace tarvo::test
