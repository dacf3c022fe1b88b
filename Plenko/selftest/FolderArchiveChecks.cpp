// The last checks of the document group: which folders may be archived, a small project folder
// packed into a tar.xz beside it with the folder in the Trash, the lifetime savings, and the
// History record with its undo. Only an archive batch the run made itself is undone.
#include <QCoroTimer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "SavingsSummary.h"
#include "SelfTest.h"

QCoro::Task<void> SelfTest::folderArchiveChecks(DocRun& d) {
    Core& core = d.s.core;
    const QString project = d.at(QStringLiteral("Project"));
    QDir().mkpath(project + QStringLiteral("/src"));
    for (int i = 0; i < 5; ++i) {
        QFile file(project + QStringLiteral("/src/m%1.rs").arg(i));
        if (file.open(QIODevice::WriteOnly))
            file.write(QStringLiteral("fn main() { println!(\"%1\"); }\n").arg(i).toUtf8().repeated(4000));
    }
    const QString archive = d.at(QStringLiteral("Project.tar.xz"));
    QCoro::Task<std::optional<SavingsSummary>> beforeTask = SavingsSummary::load(core);
    const std::optional<SavingsSummary> before = co_await std::move(beforeTask);
    QCoro::Task<QList<EditBatch>> listing = editBatches(core);
    const QList<EditBatch> batches = co_await std::move(listing);
    const QStringList known = idsOf(batches);

    check(QStringLiteral("Folders can be archived; home and apps can't"),
          ShrinkEngine::canArchive(project) && !ShrinkEngine::canArchive(QDir::homePath()) &&
              !ShrinkEngine::canArchive(QStringLiteral("/Applications/Safari.app")));

    d.engine.archiveFolder(project, DocSettings::ArchiveFormat::tarXz);
    const auto archived = [&project, &archive] {
        return !QFileInfo::exists(project) && QFileInfo::exists(archive);
    };
    QCoro::Task<bool> waiting = waitFor(60, archived);
    const bool packed = co_await std::move(waiting);
    check(QStringLiteral("Archive folder: tar.xz with every file, folder in the Trash"),
          packed && tarNames(archive).size() == 5, [&] {
              return QStringLiteral("archived %1, %2 files")
                  .arg(packed ? QStringLiteral("true") : QStringLiteral("false"))
                  .arg(tarNames(archive).size());
          });

    // The History and Trash records are written once the folder has gone to the Trash: the
    // savings and the undo wait for the run's archive batch (a poll, within a minute).
    std::optional<EditBatch> batch;
    for (int tries = 0; packed && !batch && tries < 600; ++tries) {
        QCoro::Task<std::optional<EditBatch>> finding = newOwnBatch(d.s, known, QStringLiteral("archive"));
        batch = co_await std::move(finding);
        if (batch) break;
        QCoro::Task<> pause = QCoro::sleepFor(std::chrono::milliseconds(100));
        co_await std::move(pause);
    }

    QCoro::Task<std::optional<SavingsSummary>> afterTask = SavingsSummary::load(core);
    const std::optional<SavingsSummary> after = co_await std::move(afterTask);
    const qint64 docsBefore = before ? before->shrunkDocs : 0;
    const qint64 docsAfter = after ? after->shrunkDocs : 0;
    const bool sameRemoved =
        before.has_value() == after.has_value() && (!before || before->removed == after->removed);
    check(QStringLiteral("savings: archived folder counts as Documents shrunk"),
          docsAfter > docsBefore && sameRemoved, [&] {
              return QStringLiteral("docs %1 → %2")
                  .arg(before ? before->shrunkDocs : -1)
                  .arg(after ? after->shrunkDocs : -1);
          });

    const QString undoName = QStringLiteral("Archive folder undo: folder back, archive gone");
    if (!batch) {
        check(undoName, false, [] { return QStringLiteral("no archive batch in History"); });
        co_return;
    }
    QCoro::Task<QList<EditItem>> reading = editItems(core, batch->batch);
    QList<EditItem> items = co_await std::move(reading);
    QCoro::Task<void> undoing = undoEdits(d.s, std::move(items));
    co_await std::move(undoing);
    check(undoName, QFileInfo::exists(project + QStringLiteral("/src/m4.rs")) && !QFileInfo::exists(archive));
}
