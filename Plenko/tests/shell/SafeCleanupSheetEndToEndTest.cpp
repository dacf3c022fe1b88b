// The safe clean-up sheet end to end over the real core: a home with an application cache and
// two copies of one document is scanned, the sheet opened from the home page moves the ticked
// safe groups through its own confirmation, and the files are found in the Trash and in the
// trash log with the source of each group. Then the Clean Up page of the same home.
#include <QDir>
#include <QTest>

#include "AppState.h"
#include "AppWindows.h"
#include "Core.h"
#include "SafeCleanupModel.h"
#include "SavingsSummary.h"
#include "TrashConfirmModel.h"

namespace {

using namespace QuickProbe;
using TestEnv::randomBytes;
using TestEnv::writeFile;

class SafeCleanupSheetEndToEnd : public appwindows::AppWindowTest {};

TEST_F(SafeCleanupSheetEndToEnd, MovesTheTickedGroupsWithTheirSources) {
    const QString home = QDir::homePath();
    const QString cache =
        writeFile(home + QStringLiteral("/.cache/acme-viewer/blob.bin"), randomBytes(300000, 1));
    const QByteArray doc = randomBytes(250000, 2);
    const QString original = writeFile(home + QStringLiteral("/Documents/report.pdf"), doc);
    const QString copy = writeFile(home + QStringLiteral("/Documents/old/report.pdf"), doc);
    app->state().scanRun()->start(QStringList{home});
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return app->state().toastText().startsWith(QStringLiteral("Scan finished")); }, 60000));

    QObject* sheet = window->findChild<QObject*>(QStringLiteral("safeSheet"));
    ASSERT_NE(sheet, nullptr);
    sheet->setProperty("shown", true);
    SafeCleanupModel* model = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            QQuickItem* loader = find(window, "safeSheetContent");
            QQuickItem* item = loader ? loader->property("item").value<QQuickItem*>() : nullptr;
            model = item ? item->property("model").value<SafeCleanupModel*>() : nullptr;
            return model && model->body() == QStringLiteral("list");
        },
        10000));
    // The copies and the caches are safe; anything else the core proposes stays unticked.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            QStringList ids;
            for (const CleanupPlan::Group& g : model->checked()) ids.append(g.id());
            return ids.contains(QStringLiteral("copies")) && ids.contains(QStringLiteral("tidy.caches"));
        },
        10000));
    for (const CleanupPlan::Group& g : model->checked())
        if (g.id() != QStringLiteral("copies") && g.id() != QStringLiteral("tidy.caches"))
            model->setChecked(g.id(), false);
    model->review();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->confirm() && model->confirm()->canConfirm(); }, 10000));
    model->confirm()->confirm();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet->property("visible").toBool(); }, 10000));

    // One of the two copies went (the other stays), and the application's cache folder.
    EXPECT_TRUE(QFileInfo::exists(original) != QFileInfo::exists(copy));
    EXPECT_FALSE(QFileInfo::exists(cache));
    const QString trash = home + QStringLiteral("/.local/share/Trash/files");
    EXPECT_TRUE(QFileInfo::exists(trash + QStringLiteral("/report.pdf")));
    EXPECT_TRUE(QFileInfo::exists(trash + QStringLiteral("/acme-viewer/blob.bin")));
    const std::optional<SavingsSummary> saved = TestEnv::waitFor(SavingsSummary::load(*app->state().core()));
    ASSERT_TRUE(saved);
    EXPECT_GE(saved->bySource.value(QStringLiteral("duplicates")), 250000);
    EXPECT_GE(saved->bySource.value(QStringLiteral("caches")), 300000);
    EXPECT_EQ(saved->bySource.value(QStringLiteral("cleanup")), 0);

    // The Clean Up page of this home now lists what is in the Trash.
    app->state().setPage(Page::cleanup);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return find(window, "trashSection") && find(window, "trashSection")->isVisible(); }, 10000));
    save(window, QStringLiteral("CleanupView-real.png"));
}

}  // namespace
