// Saves that fail: on a full disk (midway through the write), past the
// file-size limit, into a read-only folder, and onto a folder. Through the
// viewer's two save commands and through tarvo-rle's two output formats, each
// must give a clear error and leave the old file byte for byte as it was,
// with no temporary beside it. Once the fault is lifted the same save works,
// which shows that the fault, and nothing else, stopped it.
#include "main_window.h"
#include "process_run.h"
#include "reliability_util.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace reliability;

namespace {

enum class Fault { FullDisk, FileSizeLimit, ReadOnlyFolder, PathIsFolder };
enum class Writer { ViewerBmp, ViewerRle, CliBmp, CliRle };

// Room on the small disk, and the file-size limit: a few kilobytes, far less
// than the 128 x 128 noise picture needs in either format (32 KiB and more).
constexpr std::size_t kDiskSize = 16 * 1024;
constexpr rlim_t kFileSizeLimit = 4096;

// A folder holding the old file, set up to meet one fault, and lifted again.
class FaultyFolder {
public:
    FaultyFolder(Fault fault, const QString& base) : fault_(fault), folder_(base + "/target") {
        QDir().mkpath(folder_);
        if (fault == Fault::FullDisk || (fault == Fault::ReadOnlyFolder && isRoot())) {
            // Only the full disk is small; the read-only one has room.
            mount_ = std::make_unique<TmpfsMount>(
                folder_, fault == Fault::FullDisk ? kDiskSize : 8 * 1024 * 1024);
            if (!mount_->mounted()) {
                skip_ = QStringLiteral("cannot mount a tmpfs on %1 (%2); this fault needs "
                                       "root, as in CI")
                            .arg(folder_, mount_->error());
                mount_.reset();
                return;
            }
        }
        target_ = folder_ + "/picture.bmp";
        if (fault == Fault::PathIsFolder) {
            QDir().mkpath(target_);
            writeFileOrDie(target_ + "/inside.txt", "kept");
        } else {
            oldBytes_ = compressedFile(noisePicture(16, 16, 7));
            writeFileOrDie(target_, oldBytes_);
        }
        if (fault == Fault::ReadOnlyFolder) {
            const bool ok =
                mount_ ? mount_->remountReadOnly()
                       : QFile::setPermissions(folder_, QFile::ReadOwner | QFile::ExeOwner);
            if (!ok)
                skip_ = QStringLiteral("cannot make %1 read-only").arg(folder_);
        }
        before_ = entries(folder_);
    }

    ~FaultyFolder() {
        if (fault_ == Fault::ReadOnlyFolder && !mount_)
            QFile::setPermissions(folder_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    std::optional<QString> skipReason() const { return skip_; }
    QString target() const { return target_; }
    // Free space on the small disk, when there is one.
    std::optional<std::uint64_t> freeBytes() const {
        return mount_ && fault_ == Fault::FullDisk ? std::optional(mount_->freeBytes())
                                                   : std::nullopt;
    }

    // The old file, or the folder in its place, as it was; nothing beside it.
    void verifyUntouched() const {
        if (fault_ == Fault::PathIsFolder) {
            QVERIFY(QFileInfo(target_).isDir());
            QCOMPARE(entries(target_), QStringList{"inside.txt"});
        } else {
            QCOMPARE(readFile(target_), oldBytes_);
        }
        QCOMPARE(entries(folder_), before_);
    }

    // Takes the fault away: the disk grows, the folder becomes writable, the
    // folder in the file's place goes. (The size limit is lifted by its own
    // guard.)
    bool lift() {
        switch (fault_) {
        case Fault::FullDisk:
            return ::mount(nullptr, QFile::encodeName(folder_).constData(), nullptr, MS_REMOUNT,
                           "size=8m") == 0;
        case Fault::ReadOnlyFolder:
            if (mount_)
                return ::mount(nullptr, QFile::encodeName(folder_).constData(), nullptr, MS_REMOUNT,
                               nullptr) == 0;
            return QFile::setPermissions(folder_,
                                         QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        case Fault::PathIsFolder:
            return QDir(target_).removeRecursively();
        case Fault::FileSizeLimit:
            return true;
        }
        return false;
    }

private:
    Fault fault_;
    QString folder_;
    QString target_;
    QByteArray oldBytes_;
    QStringList before_;
    std::unique_ptr<TmpfsMount> mount_;
    std::optional<QString> skip_;
};

struct Outcome {
    bool ok = false;
    QString message; // what the user is told on failure
    QString status;  // the viewer's status panel 0 afterwards
};

} // namespace

class SaveFaults : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        source_ = dir_.path() + "/source.bmp";
        QVERIFY(writeFile(source_, compressedFile(noisePicture(128, 128, 1))));
    }

    void failedSaveKeepsTheOldFile_data() {
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<Writer>("writer");
        const std::pair<const char*, Fault> faults[] = {{"full disk", Fault::FullDisk},
                                                        {"file-size limit", Fault::FileSizeLimit},
                                                        {"read-only folder", Fault::ReadOnlyFolder},
                                                        {"path is a folder", Fault::PathIsFolder}};
        const std::pair<const char*, Writer> writers[] = {{"viewer BMP", Writer::ViewerBmp},
                                                          {"viewer RLE", Writer::ViewerRle},
                                                          {"tarvo-rle BMP", Writer::CliBmp},
                                                          {"tarvo-rle RLE", Writer::CliRle}};
        for (const auto& [fname, fault] : faults)
            for (const auto& [wname, writer] : writers)
                QTest::addRow("%s, %s", fname, wname) << fault << writer;
    }

    void failedSaveKeepsTheOldFile() {
        QFETCH(Fault, fault);
        QFETCH(Writer, writer);
        QTemporaryDir base(dir_.path() + "/case-XXXXXX");
        FaultyFolder folder(fault, base.path());
        if (const auto why = folder.skipReason())
            QSKIP(qPrintable(*why));
        if (const auto free = folder.freeBytes()) {
            // Room for the start of the file, not for all of it: the write
            // fails midway.
            QVERIFY2(*free > 0 && *free < 32 * 1024, qPrintable(QString::number(*free)));
        }

        const Outcome failed = save(writer, folder.target(), fault == Fault::FileSizeLimit);
        QVERIFY(!failed.ok);
        qInfo("%s", qPrintable(failed.message.trimmed()));
        // A clear error: it names the file and gives a reason.
        QVERIFY2(failed.message.contains(folder.target()), qPrintable(failed.message));
        const QString reason = failed.message.section(folder.target(), 1).trimmed();
        QVERIFY2(reason.size() > 3, qPrintable(failed.message));
        // A failed final write or flush must reach the user with its
        // reason, not as "Unknown error" (QSaveFile::commit() once gave an
        // empty one).
        QVERIFY2(!failed.message.contains("Unknown error", Qt::CaseInsensitive),
                 qPrintable(failed.message));
        if (writer == Writer::ViewerBmp || writer == Writer::ViewerRle)
            QCOMPARE(failed.status, QStringLiteral("before"));
        folder.verifyUntouched();

        QVERIFY(folder.lift());
        const Outcome retried = save(writer, folder.target(), false);
        QVERIFY2(retried.ok, qPrintable(retried.message));
        QVERIFY(tarvo::loadPicture(folder.target()).picture.image.size() == QSize(128, 128));
    }

private:
    Outcome save(Writer writer, const QString& target, bool limitFileSize) {
        if (writer == Writer::CliBmp || writer == Writer::CliRle)
            return saveWithCli(writer == Writer::CliBmp ? "bmp" : "rle", target, limitFileSize);

        ScriptedServices services;
        TForm1 form(services, {source_});
        // A status text the failed save must leave in place.
        form.StatusPanel0->setText(QStringLiteral("before"));
        services.saveAnswers = {target};
        {
            std::optional<FileSizeLimit> limit;
            if (limitFileSize) {
                limit.emplace(kFileSizeLimit);
                if (!limit->ok())
                    return {false, "cannot set RLIMIT_FSIZE", {}};
            }
            if (writer == Writer::ViewerBmp) {
                form.Save1Click();
            } else {
                // The noise picture has more than 3000 colours, so Save RLE
                // asks first; saving every colour is the write under test.
                QTimer::singleShot(0, [] {
                    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                    if (!box)
                        return;
                    for (QAbstractButton* b : box->buttons())
                        if (b->text().remove(QLatin1Char('&')) == QLatin1String("Save all colours"))
                            return b->click();
                    box->reject();
                });
                form.SaveRLEClick();
            }
        }
        Outcome o;
        o.ok = services.errors.isEmpty();
        o.message = services.errors.join('\n');
        o.status = form.panelText(0);
        return o;
    }

    Outcome saveWithCli(const char* format, const QString& target, bool limitFileSize) {
        tarvo::test::ProcessOptions options;
        if (limitFileSize) {
            // Set in the child between fork and exec, so only the tool is
            // limited; SIG_IGN survives the exec.
            options.inChild = [] {
                std::signal(SIGXFSZ, SIG_IGN);
                struct rlimit r {};
                ::getrlimit(RLIMIT_FSIZE, &r);
                r.rlim_cur = kFileSizeLimit;
                ::setrlimit(RLIMIT_FSIZE, &r);
            };
        }
        const tarvo::test::ProcessRun cli = tarvo::test::runProcess(
            TARVO_RLE_PROGRAM, {"convert", "--to", format, "-o", target, source_}, options);
        if (!cli.ended)
            return {false, "tarvo-rle did not finish: " + cli.errorString, {}};
        Outcome o;
        o.ok = cli.code == 0;
        o.message = QString::fromLocal8Bit(cli.err);
        if (!o.ok && cli.code > 0 && cli.code != 1)
            o.message += QStringLiteral(" (exit status %1, expected 1)").arg(cli.code);
        if (cli.code < 0)
            o.message += QStringLiteral(" (crashed)");
        return o;
    }

    QTemporaryDir dir_;
    QString source_;
};

QTEST_MAIN(SaveFaults)
#include "save_faults_test.moc"
