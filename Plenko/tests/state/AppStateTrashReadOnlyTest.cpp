// AppState's Trash over the real core and the real Trash, for originals that do not go: one on
// a read-only bind mount of a folder of the home's file system, and a folder whose removal
// stops partway after its copy is in the Trash. Neither is recorded as trashed, nor its space as
// freed, and the alert says why (and where the copy that had to stay is).
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <cerrno>
#include <cstring>

#include "AppState.h"
#include "Core.h"
#include "DisplayPath.h"
#include "FileMove.h"
#include "ReadOnlyMount.h"
#include "RealApp.h"
#include "SavingsSummary.h"
#include "TestMain.h"
#include "Trash.h"
#include "TrashActions.h"
#include "TrashBatch.h"

namespace {

QList<TrashBatch> batches() {
    nlohmann::json request = {{"op", "trash_batches"}};
    return TestEnv::waitFor(Core::shared().query<QList<TrashBatch>>(std::move(request)));
}

qint64 removedSoFar() {
    const std::optional<SavingsSummary> saved = TestEnv::waitFor(SavingsSummary::load(Core::shared()));
    return saved ? saved->removed : -1;
}

// Trashes `path` (of `size` bytes) and checks that nothing was recorded: no new batch, no bytes
// counted as removed, no toast. Returns the alert's text.
QString trashNothingRecorded(AppState& state, const QString& path, qint64 size) {
    const qsizetype batchesBefore = batches().size();
    const qint64 removedBefore = removedSoFar();
    state.clearError();
    TestEnv::waitFor(
        state.trashActions()->performTrash(TrashRequest({{path, size}}, QStringLiteral("manual"))));
    EXPECT_FALSE(state.hasToast()) << state.toastText().toStdString();
    EXPECT_EQ(batches().size(), batchesBefore);
    EXPECT_EQ(removedSoFar(), removedBefore);
    return state.errorText();
}

// A folder "<fresh folder>/<name>" holding one.txt and two.txt (6 bytes); returns its path.
QString folderOfTwo(const QString& name) {
    const QString folder = TestEnv::freshDir(name.toLower()) + QLatin1Char('/') + name;
    TestEnv::writeFile(folder + QStringLiteral("/one.txt"), QByteArray("one"));
    TestEnv::writeFile(folder + QStringLiteral("/two.txt"), QByteArray("two"));
    return folder;
}

// While it lives, every move is made across file systems, and the removal of its original is
// refused after the first entry.
struct RefusedAfterOneRemoval {
    RefusedAfterOneRemoval() {
        FileMove::forceRoute(FileMove::Route::AcrossFileSystems);
        FileMove::failRemovalsAfter(1, EACCES);
    }
    ~RefusedAfterOneRemoval() {
        FileMove::failRemovalsAfter(0, 0);
        FileMove::forceRoute(FileMove::Route::System);
    }
};

// The fault: the file was copied into the home Trash (2 MB more used), the original stayed, and
// the toast, the trash log and the savings counted it as moved and freed.
TEST(AppStateReadOnlyTrash, AFileOnAReadOnlyBindMountIsNotCountedAsTrashed) {
    const QString dir = TestEnv::freshDir(QStringLiteral("bound"));
    const QByteArray bytes = TestEnv::randomBytes(2 << 20, 5);
    TestEnv::writeFile(dir + QStringLiteral("/data/big.bin"), bytes);
    const ReadOnlyMount mount =
        ReadOnlyMount::bind(dir + QStringLiteral("/data"), dir + QStringLiteral("/robind"));
    if (!mount.why().isEmpty()) GTEST_SKIP() << mount.why().toStdString();
    const QString file = dir + QStringLiteral("/robind/big.bin");

    RealApp app;
    AppState& state = app.root.state();
    ASSERT_FALSE(state.hasError()) << state.errorText().toStdString();
    EXPECT_EQ(trashNothingRecorded(state, file, bytes.size()),
              QStringLiteral("Could not trash 1 item(s):\n") + displayPath(file) +
                  QStringLiteral(": It is on a read-only file system"));
    EXPECT_EQ(TestEnv::readFile(file), bytes);
    EXPECT_FALSE(QFileInfo::exists(FreedesktopTrash::homeTrash() + QStringLiteral("/files/big.bin")));
}

// A folder whose removal stops after part of it went: its whole copy stays in the Trash, and the
// alert says where; the log holds nothing of it, so no Undo would move the copy over what stays.
TEST(AppStateReadOnlyTrash, AFolderRemovedOnlyInPartIsNotCountedAsTrashedAndTellsWhereItsCopyIs) {
    const QString box = folderOfTwo(QStringLiteral("Exports"));
    RealApp app;
    AppState& state = app.root.state();
    ASSERT_FALSE(state.hasError()) << state.errorText().toStdString();
    const QString alert = [&] {
        const RefusedAfterOneRemoval refused;
        return trashNothingRecorded(state, box, 6);
    }();

    const QString copy = FreedesktopTrash::homeTrash() + QStringLiteral("/files/Exports");
    EXPECT_TRUE(alert.startsWith(QStringLiteral("Could not trash 1 item(s):\n") + displayPath(box) +
                                 QStringLiteral(": Part of it could not be removed (")))
        << alert.toStdString();
    EXPECT_TRUE(alert.endsWith(QStringLiteral("), so a whole copy stays at ") + displayPath(copy)))
        << alert.toStdString();
    EXPECT_EQ(TestEnv::readFile(copy + QStringLiteral("/one.txt")), QByteArray("one"));
    EXPECT_EQ(TestEnv::readFile(copy + QStringLiteral("/two.txt")), QByteArray("two"));
    EXPECT_EQ(QDir(box).entryList(QDir::Files).size(), 1);
}

// The fault: a Put Back whose copy reached the original place while the Trash kept part of the
// item was told as a name taken meanwhile ("another item of that name is there now"), under
// "1 item stayed in the Trash". It is no put back, and the alert says where the whole copy is.
TEST(AppStateReadOnlyTrash, APutBackThatLeavesPartInTheTrashIsNoPutBackAndSaysWhereTheCopyIs) {
    const QString box = folderOfTwo(QStringLiteral("Scans"));
    RealApp app;
    AppState& state = app.root.state();
    TestEnv::waitFor(state.trashActions()->performTrash(TrashRequest({{box, 6}}, QStringLiteral("manual"))));
    ASSERT_FALSE(state.hasError()) << state.errorText().toStdString();
    const QString batch = state.toastUndoBatch();
    ASSERT_FALSE(batch.isEmpty());

    {
        const RefusedAfterOneRemoval refused;
        TestEnv::waitFor(state.trashActions()->undo(batch));
    }

    const QString alert = state.errorText();
    EXPECT_TRUE(alert.startsWith(QStringLiteral("Could not restore:\n") + displayPath(box) +
                                 QStringLiteral(": Part of it could not be removed (")))
        << alert.toStdString();
    EXPECT_TRUE(alert.endsWith(QStringLiteral("), so a whole copy stays at ") + displayPath(box)))
        << alert.toStdString();
    EXPECT_EQ(state.errorTitle(), QString());
    EXPECT_EQ(TestEnv::readFile(box + QStringLiteral("/one.txt")), QByteArray("one"));
    EXPECT_EQ(TestEnv::readFile(box + QStringLiteral("/two.txt")), QByteArray("two"));
    nlohmann::json request = {{"op", "trash_items"}, {"batch", batch}};
    const auto rows = TestEnv::waitFor(Core::shared().query<QList<TrashLogItem>>(std::move(request)));
    ASSERT_EQ(rows.size(), 1);
    EXPECT_FALSE(rows[0].restored);
}

}  // namespace
