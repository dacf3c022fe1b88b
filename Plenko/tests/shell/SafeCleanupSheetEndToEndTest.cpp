// The safe clean-up sheet end to end over the real core: a home with an application cache and
// two copies of one document is scanned, the sheet opened from the home page moves the ticked
// safe groups through its own confirmation, and the files are found in the Trash and in the
// trash log with the source of each group. Then the Clean Up page of the same home. And a home
// whose identical files are kept by a copy that another pile proposes.
#include <fcntl.h>
#include <sys/stat.h>

#include <QDir>
#include <QTest>
#include <ctime>

#include "AppState.h"
#include "AppWindows.h"
#include "Core.h"
#include "Fmt.h"
#include "SafeCleanupModel.h"
#include "SavingsSummary.h"
#include "TrashConfirmModel.h"

namespace {

using namespace QuickProbe;
using TestEnv::randomBytes;
using TestEnv::writeFile;

class SafeCleanupSheetEndToEnd : public appwindows::AppWindowTest {
  protected:
    // Scans the home and opens Home's safe clean-up sheet; its model once the list shows.
    SafeCleanupModel* scanAndOpenSheet() {
        app->state().scanRun()->start(QStringList{QDir::homePath()});
        if (!QTest::qWaitFor(
                [&] { return app->state().toastText().startsWith(QStringLiteral("Scan finished")); }, 60000))
            return nullptr;
        sheet = window->findChild<QObject*>(QStringLiteral("safeSheet"));
        if (!sheet) return nullptr;
        sheet->setProperty("shown", true);
        SafeCleanupModel* model = nullptr;
        const bool listed = QTest::qWaitFor(
            [&] {
                QQuickItem* loader = find(window, "safeSheetContent");
                QQuickItem* item = loader ? loader->property("item").value<QQuickItem*>() : nullptr;
                model = item ? item->property("model").value<SafeCleanupModel*>() : nullptr;
                return model && model->body() == QStringLiteral("list");
            },
            10000);
        EXPECT_TRUE(listed) << "the sheet shows "
                            << (model ? model->body().toStdString() : std::string("no model"))
                            << " rather than its list";
        return listed ? model : nullptr;
    }

    // Ticks exactly the groups `ids` once each of them is safe; false when one never is.
    static bool tickOnly(SafeCleanupModel* model, const QStringList& ids) {
        const bool all = QTest::qWaitFor(
            [&] {
                QStringList shown;
                for (const CleanupPlan::Group& g : model->checked()) shown.append(g.id());
                return std::all_of(ids.begin(), ids.end(),
                                   [&](const QString& id) { return shown.contains(id); });
            },
            10000);
        for (const CleanupPlan::Group& g : model->checked())
            if (!ids.contains(g.id())) model->setChecked(g.id(), false);
        return all;
    }

    // Makes the sheet's request of the groups ticked now, once the main button shows a figure,
    // and checks that the figure is what the request frees, as its confirmation measured it.
    // The request stays pending; its freed bytes, or -1 when something failed.
    static qint64 reviewShowsWhatMoves(SafeCleanupModel* model) {
        const QString counting = QStringLiteral("Move to Trash…");
        if (!QTest::qWaitFor([&] { return model->moveText() != counting; }, 10000)) return -1;
        const QString shown = model->moveText();
        model->review();
        if (!QTest::qWaitFor([&] { return model->confirm() && model->confirm()->freed(); }, 10000)) return -1;
        const qint64 freed = model->confirm()->freed()->freedBytes();
        EXPECT_EQ(shown, QStringLiteral("Move ") + Fmt::bytes(freed) + QStringLiteral(" to Trash…"));
        // The plan may load again meanwhile (the passes after a scan move the index's
        // revision); its total is counted anew and then reads the same figure.
        const QString selected = Fmt::bytes(freed) + QStringLiteral(" selected");
        EXPECT_TRUE(QTest::qWaitFor([&] { return model->selectedText() == selected; }, 10000))
            << model->selectedText().toStdString() << " rather than " << selected.toStdString();
        return freed;
    }

    QObject* sheet = nullptr;
};

// Changed `days` ago and last opened before that; false when the times cannot be set.
bool changedDaysAgo(const QString& path, int days) {
    constexpr time_t kDay = 86400;
    const time_t now = ::time(nullptr);
    const timespec times[2] = {{now - (days + 100) * kDay, 0}, {now - days * kDay, 0}};
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}

TEST_F(SafeCleanupSheetEndToEnd, MovesTheTickedGroupsWithTheirSources) {
    const QString home = QDir::homePath();
    const QString cache =
        writeFile(home + QStringLiteral("/.cache/acme-viewer/blob.bin"), randomBytes(300000, 1));
    const QByteArray doc = randomBytes(250000, 2);
    const QString original = writeFile(home + QStringLiteral("/Documents/report.pdf"), doc);
    const QString copy = writeFile(home + QStringLiteral("/Documents/old/report.pdf"), doc);
    SafeCleanupModel* model = scanAndOpenSheet();
    ASSERT_NE(model, nullptr);
    // The copies and the caches are safe; anything else the core proposes stays unticked.
    ASSERT_TRUE(tickOnly(model, {QStringLiteral("copies"), QStringLiteral("tidy.caches")}));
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

// Home's plan moved every copy of an old disk image: the extra copy in Downloads with the
// copies ("One copy stays"), and the copy kept in ~/VMs with the installers already used; and
// both copies of a package downloaded twice, whose kept copy a flag rule proposes. Now the plan
// gives each kept copy back and the confirmation names it; a request of every copy made by hand
// says that no copy will stay before anything moves.
TEST_F(SafeCleanupSheetEndToEnd, OneCopyOfIdenticalFilesStays) {
    const QString home = QDir::homePath();
    const QByteArray image = randomBytes(1200000, 3), package = randomBytes(1100000, 4);
    const QString extraImage = writeFile(home + QStringLiteral("/Downloads/netinst.iso"), image);
    const QString keptImage = writeFile(home + QStringLiteral("/VMs/netinst.iso"), image);
    const QString keptPackage = writeFile(home + QStringLiteral("/Downloads/tool.deb"), package);
    const QString extraPackage = writeFile(home + QStringLiteral("/Downloads/tool (1).deb"), package);
    for (const QString& p : {extraImage, keptImage, keptPackage, extraPackage})
        ASSERT_TRUE(changedDaysAgo(p, 800));
    SafeCleanupModel* model = scanAndOpenSheet();
    ASSERT_NE(model, nullptr);

    // The figures promised the kept copies' bytes too: Home's "Review & Free" and the sheet's
    // total and main button, every safe group ticked, are what the plan moves without them.
    const qint64 everything = reviewShowsWhatMoves(model);
    ASSERT_GT(everything, 0);
    const QString review = QStringLiteral("Review && Free ") + Fmt::bytes(everything);
    EXPECT_TRUE(QTest::qWaitFor([&] { return text(find(window, "reviewFreeButton")) == review; }, 10000))
        << text(find(window, "reviewFreeButton")).toStdString();
    model->dismissConfirm();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model->confirm(); }, 10000));

    // By hand: every copy of the image in one request is named before anything moves; one copy
    // alone is not.
    const auto check = [&](QList<TrashItem> items) {
        auto confirm = std::make_unique<TrashConfirmModel>(
            TrashRequest(std::move(items), QStringLiteral("manual")), *app->state().core(), nullptr);
        confirm->check();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !confirm->checking(); }, 10000));
        EXPECT_TRUE(confirm->canConfirm()) << confirm->checkError().toStdString();
        return confirm->lastCopiesText();
    };
    EXPECT_EQ(check({{extraImage, image.size()}, {keptImage, image.size()}}),
              QStringLiteral("No copy will stay: every copy of netinst.iso is in this list."));
    const QString both = check({{home + QStringLiteral("/Downloads"), 0}, {keptImage, image.size()}});
    EXPECT_TRUE(
        both ==
            QStringLiteral("No copy will stay: every copy of netinst.iso and tool.deb is in this list.") ||
        both == QStringLiteral("No copy will stay: every copy of tool.deb and netinst.iso is in this list."))
        << both.toStdString();
    EXPECT_EQ(check({{extraImage, image.size()}, {extraPackage, package.size()}}), QString());
    // The same request as the sheet shows it, in a small window.
    window->resize(1024, 700);
    app->state().setPendingTrash(
        TrashRequest({{extraImage, image.size()}, {keptImage, image.size()}}, QStringLiteral("manual")));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            QQuickItem* line = find(window, "lastCopiesText");
            return line && line->isVisible() && !line->property("text").toString().isEmpty();
        },
        10000));
    save(window, QStringLiteral("TrashConfirmSheet-lastCopies.png"));
    app->state().setPendingTrash(std::nullopt);
    EXPECT_TRUE(QFileInfo::exists(extraImage) && QFileInfo::exists(keptImage));

    // The sheet's plan: the extra copies, the installers already used and the flagged files.
    ASSERT_TRUE(tickOnly(model, {QStringLiteral("copies"), QStringLiteral("trash/installers"),
                                 QStringLiteral("trash/flagged")}));
    const qint64 freed = reviewShowsWhatMoves(model);
    EXPECT_GT(freed, 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->confirm() && model->confirm()->canConfirm(); }, 10000));
    const std::optional<TrashRequest> request = app->state().pendingTrash();
    ASSERT_TRUE(request);
    QStringList moved;
    for (const TrashItem& i : request->items) moved.append(i.path);
    EXPECT_TRUE(moved.contains(extraImage) && moved.contains(extraPackage))
        << moved.join(QLatin1Char(' ')).toStdString();
    EXPECT_FALSE(moved.contains(keptImage) || moved.contains(keptPackage))
        << moved.join(QLatin1Char(' ')).toStdString();
    QStringList kept = request->kept;
    kept.sort();
    EXPECT_EQ(kept, (QStringList{keptPackage, keptImage}));
    const QString text = model->confirm()->keptText();
    EXPECT_TRUE(text.startsWith(QStringLiteral("One copy of each identical file stays: ")) &&
                text.contains(QStringLiteral("~/VMs/netinst.iso")) &&
                text.contains(QStringLiteral("~/Downloads/tool.deb")))
        << text.toStdString();
    EXPECT_EQ(model->confirm()->lastCopiesText(), QString());
    save(window, QStringLiteral("SafeCleanupSheet-kept.png"));
    model->confirm()->confirm();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet->property("visible").toBool(); }, 10000));
    EXPECT_FALSE(QFileInfo::exists(extraImage));
    EXPECT_FALSE(QFileInfo::exists(extraPackage));
    EXPECT_TRUE(QFileInfo::exists(keptImage));
    EXPECT_TRUE(QFileInfo::exists(keptPackage));
}

}  // namespace
