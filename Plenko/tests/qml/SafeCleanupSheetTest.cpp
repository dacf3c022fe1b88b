// The safe clean-up sheet over the fake core and a fixture home: every safe group ticked,
// unticks that survive a reload while a new group arrives ticked, the toast when nothing is
// left to move, the confirmation shown over the sheet that closes it only for its own request,
// and a close while the request is prepared. Any QML warning fails the test. Pictures are saved
// beside the test binary (SafeCleanupSheet-*.png).
#include <QQuickItem>
#include <QQuickWindow>
#include <atomic>

#include "../cleanup/CleanupFixtures.h"
#include "CleanupSelection.h"
#include "CleanupWindow.h"
#include "Maintenance.h"
#include "QuickProbe.h"
#include "SafeCleanupModel.h"
#include "TrashActions.h"
#include "TrashConfirmModel.h"
#include "TrashRequest.h"

namespace fake {
namespace {

using namespace QuickProbe;
using namespace cleanupfix;
using G = Maintenance::Group;

class SafeCleanupSheet : public CleanupWindowTest {
  protected:
    json respond(const json& r) override {
        const std::string op = r.value("op", "");
        if (op == "piles") return {{"ok", piles}};
        if (op == "dups") {
            json none = dupsPage(json::array(), 0);
            none["total_groups"] = 0;
            return {{"ok", none}};
        }
        if (op == "candidates") {
            if (gate)
                while (!gate->load()) QThread::msleep(5);
            const std::string key = r.value("verdict", "") + "/" + r.value("pile", "");
            return {{"ok", candidatesPage(files.count(key) ? files[key] : json::array())}};
        }
        if (op == "rule_test_many") return {{"ok", {{"protected", json::array()}}}};
        if (op == "last_copies" && copiesFail) return {{"error", "database disk image is malformed"}};
        if (op == "last_copies") return {{"ok", {{"groups", json::array()}}}};
        if (op == "trash_record") return {{"ok", {{"ok", true}}}};
        return {{"error", "unexpected " + op}};
    }

    QQuickWindow* open(QSize size = QSize(1000, 740)) {
        return openHost(
            "import QtQuick\nimport QtQuick.Controls\nimport Plenko\nApplicationWindow {\n"
            "  id: w; property AppState appState; property bool shown: true; color: Theme.window\n"
            "  SafeCleanupSheet { objectName: \"safeSheet\"; appState: w.appState; shown: w.shown;"
            " onDismissed: w.shown = false } }",
            {}, size);
    }

    SafeCleanupModel* model() {
        QQuickItem* loader = find(window.get(), "safeSheetContent");
        QQuickItem* item = loader ? loader->property("item").value<QQuickItem*>() : nullptr;
        return item ? item->property("model").value<SafeCleanupModel*>() : nullptr;
    }

    QStringList ticked() {
        QStringList out;
        for (const CleanupPlan::Group& g : model()->checked()) out.append(g.id());
        return out;
    }

    json piles = json::array();
    std::map<std::string, json> files;
    std::atomic<bool>* gate = nullptr;
    bool copiesFail = false;  // "last_copies" fails
};

TEST_F(SafeCleanupSheet, UnticksSurviveAReloadAndNewGroupsArriveTicked) {
    piles =
        json::array({pileJSON(pile("trash", "logs", 4000000, 2)), pileJSON(pile("review", "large", 9000))});
    QQuickWindow* w = open();
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return model() && model()->body() != QStringLiteral("loading"); }, 5000));
    EXPECT_TRUE(app->trashSheetHosted());
    const QString home = QDir::homePath();
    setEntries({{G::caches, {entry(home + QStringLiteral("/.cache/a"), 2000000)}}});
    EXPECT_EQ(ticked(), (QStringList{QStringLiteral("trash/logs"), QStringLiteral("tidy.caches")}));
    // Counted through the plan's files, which the fake core lists as none.
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return model()->selectedText() == QStringLiteral("6 MB selected"); }, 5000))
        << model()->selectedText().toStdString();
    EXPECT_EQ(model()->groupsText(), QStringLiteral("2 of 2 groups"));
    EXPECT_EQ(model()->moveText(), QStringLiteral("Move 6 MB to Trash…"));
    save(w, QStringLiteral("SafeCleanupSheet-list.png"));

    model()->setChecked(QStringLiteral("tidy.caches"), false);
    EXPECT_EQ(model()->groupsText(), QStringLiteral("1 of 2 groups"));
    // A reload brings a new safe pile: it comes ticked, the caches stay unticked.
    underLock([&] { piles.push_back(pileJSON(pile("trash", "installers", 1000))); });
    app->setRevision(app->revision() + 1);
    // The reload also reads the housekeeping groups again from the fixture home, whose caches
    // folder holds only what the libraries of the session happened to leave there: the rows
    // are counted once the test's caches are set back.
    ASSERT_TRUE(QTest::qWaitFor([&] { return ticked().contains(QStringLiteral("trash/installers")); }, 5000));
    setEntries({{G::caches, {entry(home + QStringLiteral("/.cache/a"), 2000000)}}});
    EXPECT_EQ(model()->rows()->count(), 3);
    EXPECT_EQ(ticked(), (QStringList{QStringLiteral("trash/logs"), QStringLiteral("trash/installers")}));
    // Every group unticked: nothing selected and the main button off.
    model()->setChecked(QStringLiteral("trash/logs"), false);
    model()->setChecked(QStringLiteral("trash/installers"), false);
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return model()->selectedText() == QStringLiteral("0 bytes selected"); }, 5000))
        << model()->selectedText().toStdString();
    EXPECT_EQ(model()->groupsText(), QStringLiteral("0 of 3 groups"));
    EXPECT_FALSE(model()->canMove());
    // Opening one group closes the other; its rows carry a check box and no trash button.
    model()->toggle(QStringLiteral("trash/logs"));
    model()->toggle(QStringLiteral("tidy.caches"));
    EXPECT_EQ(model()->openText(), QStringLiteral("tidy.caches"));
    for (const SuggestionRow& r : model()->rows()->rows()) {
        EXPECT_TRUE(r.checked.has_value());
        EXPECT_FALSE(r.canTrash);
    }
}

TEST_F(SafeCleanupSheet, NothingLeftToMoveGivesOnlyTheToast) {
    piles = json::array({pileJSON(pile("trash", "logs", 100))});
    files["trash/logs"] = json::array({candidate(1, "/h/a.log", 100, {{"ilvo_opinion", "keep"}})});
    QQuickWindow* w = open();
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model() && model()->body() == QStringLiteral("list"); }, 5000));
    setEntries({});
    model()->review();
    ASSERT_TRUE(QTest::qWaitFor([&] { return app->hasToast(); }, 5000));
    EXPECT_EQ(app->toastText(), QStringLiteral("Nothing left to move: what's left is protected or kept"));
    EXPECT_FALSE(app->pendingTrash());
    EXPECT_FALSE(model()->preparing());
    EXPECT_TRUE(w->findChild<QObject*>(QStringLiteral("safeSheet"))->property("visible").toBool());
}

// A plan whose check of the copies that stay cannot be made moved every copy. Now the copies
// leave it, the total leaves them out, the sheet says why in a line of its own, and a plan of
// copies alone gives that sentence as its toast.
TEST_F(SafeCleanupSheet, ACheckThatCannotBeMadeLeavesTheCopiesOutAndSaysWhy) {
    piles = json::array(
        {pileJSON(pile("trash", "installers", 5000000, 2)), pileJSON(pile("trash", "logs", 300))});
    files["trash/installers"] =
        json::array({candidate(1, "/h/Downloads/tool.deb", 3000000, {{"dup_group", 1}}),
                     candidate(2, "/h/Downloads/old.deb", 2000000)});
    files["trash/logs"] = json::array({candidate(3, "/h/logs/x.log", 300, {{"dup_group", 2}})});
    copiesFail = true;
    const QString why = QStringLiteral(
        "Copies of identical files are left out: whether one copy of each would stay could not be checked "
        "(database disk image is malformed).");
    QQuickWindow* w = open(QSize(1120, 720));
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model() && model()->body() == QStringLiteral("list"); }, 5000));
    setEntries({});
    ASSERT_TRUE(QTest::qWaitFor([&] { return model()->copiesLeftOut() == why; }, 5000))
        << model()->copiesLeftOut().toStdString();
    EXPECT_EQ(model()->selectedText(), QStringLiteral("2 MB selected"));
    QQuickItem* line = find(w, "safeCopiesLeftOut");
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->property("text").toString(), why);
    for (const QSize size : {QSize(1120, 720), QSize(1024, 700)}) {
        w->resize(size);
        ASSERT_TRUE(QTest::qWaitFor([&] { return w->size() == size; }, 5000));
        EXPECT_TRUE(line->isVisible());
        save(w, QStringLiteral("SafeCleanupSheet-unchecked-%1x%2.png").arg(size.width()).arg(size.height()));
    }

    model()->review();
    ASSERT_TRUE(QTest::qWaitFor([&] { return app->pendingTrash().has_value(); }, 5000));
    EXPECT_EQ(app->pendingTrash()->items,
              (QList<TrashItem>{{QStringLiteral("/h/Downloads/old.deb"), 2000000}}));
    app->setPendingTrash(std::nullopt);
    // The logs alone: only a copy, so nothing is left, and the toast says why.
    model()->setChecked(QStringLiteral("trash/installers"), false);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return model()->selectedText() == QStringLiteral("0 bytes selected"); }, 5000))
        << model()->selectedText().toStdString();
    EXPECT_EQ(model()->copiesLeftOut(), why);
    model()->review();
    ASSERT_TRUE(QTest::qWaitFor([&] { return app->hasToast(); }, 5000));
    EXPECT_EQ(app->toastText(), why);
    EXPECT_FALSE(app->pendingTrash());

    // Once the check can be made the line goes.
    underLock([&] { copiesFail = false; });
    model()->setChecked(QStringLiteral("trash/installers"), true);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return model()->selectedText() == QStringLiteral("5 MB selected"); }, 5000))
        << model()->selectedText().toStdString();
    EXPECT_EQ(model()->copiesLeftOut(), QString());
    EXPECT_FALSE(find(window.get(), "safeCopiesLeftOut")->isVisible());
}

TEST_F(SafeCleanupSheet, ClosesOnItsOwnRequestOnly) {
    const QString home = QDir::homePath();
    const QString doomed = TestEnv::writeFile(home + QStringLiteral("/logs/a.log"), "log");
    const QString other = TestEnv::writeFile(home + QStringLiteral("/other.txt"), "x");
    piles = json::array({pileJSON(pile("trash", "logs", 100))});
    files["trash/logs"] = json::array({candidate(1, doomed.toStdString(), 100)});
    QQuickWindow* w = open();
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model() && model()->body() == QStringLiteral("list"); }, 5000));
    setEntries({});
    QObject* sheet = w->findChild<QObject*>(QStringLiteral("safeSheet"));
    ASSERT_NE(sheet, nullptr);

    // A request raised by a list inside the sheet is confirmed over it and leaves it open.
    app->setPendingTrash(TrashRequest({TrashItem{other, 1}}, QStringLiteral("manual")));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return model()->confirm() && model()->confirm()->canConfirm(); }, 5000));
    model()->confirm()->confirm();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !QFileInfo::exists(other); }, 5000));
    QTest::qWait(300);
    EXPECT_TRUE(sheet->property("visible").toBool());
    EXPECT_TRUE(app->trashSheetHosted());

    // Its own request: the confirmation shows over the sheet, then both close.
    model()->review();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return model()->confirm() && model()->confirm()->canConfirm(); }, 5000));
    EXPECT_EQ(model()->confirm()->request().id, *model()->mine());
    EXPECT_EQ(app->pendingTrash()->source, QStringLiteral("cleanup"));
    save(w, QStringLiteral("SafeCleanupSheet-confirm.png"));
    model()->confirm()->confirm();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet->property("visible").toBool(); }, 5000));
    EXPECT_FALSE(QFileInfo::exists(doomed));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !app->trashSheetHosted(); }, 2000));
}

TEST_F(SafeCleanupSheet, ClosingWhilePreparingLeavesTheRequestToTheMainWindow) {
    std::atomic<bool> held{false};
    piles = json::array({pileJSON(pile("trash", "logs", 100))});
    files["trash/logs"] = json::array({candidate(1, "/h/a.log", 100)});
    QQuickWindow* w = open();
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model() && model()->body() == QStringLiteral("list"); }, 5000));
    setEntries({});
    underLock([&] { gate = &held; });
    model()->review();
    EXPECT_TRUE(model()->preparing());
    EXPECT_FALSE(model()->canMove());
    click(w, find(w, "safeCancelButton"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !app->trashSheetHosted(); }, 2000));
    held = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return app->pendingTrash().has_value(); }, 5000));
    EXPECT_EQ(app->pendingTrash()->items, (QList<TrashItem>{{QStringLiteral("/h/a.log"), 100}}));
    EXPECT_FALSE(app->trashSheetHosted());
}

TEST_F(SafeCleanupSheet, LoadingAndEmpty) {
    QQuickWindow* w = open();
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return model() && model()->body() != QStringLiteral("loading"); }, 5000));
    setEntries({});
    EXPECT_EQ(model()->body(), QStringLiteral("empty"));
    EXPECT_EQ(model()->groupsText(), QStringLiteral("0 of 0 groups"));
    EXPECT_FALSE(model()->canMove());
    save(w, QStringLiteral("SafeCleanupSheet-empty.png"));
}

// The sheet keeps a selection of its own (the copies picked in its list). A copy moved to the
// Trash, from the sheet or from anywhere else, stayed in it: the sheet's next move asked for it
// again and then called it gone. What goes to the Trash, or was gone already, leaves the sheet's
// selection at once; the rest stays.
TEST_F(SafeCleanupSheet, WhatWentToTheTrashLeavesTheSheetsSelection) {
    QQuickWindow* w = open();
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model() != nullptr; }, 5000));
    const QString home = QDir::homePath() + QStringLiteral("/sheet-moves/");
    const QString moved = TestEnv::writeFile(home + QStringLiteral("b/p.jpg"), TestEnv::randomBytes(4000, 1));
    const QString stays = TestEnv::writeFile(home + QStringLiteral("d/p.jpg"), TestEnv::randomBytes(4000, 1));
    const QString gone = home + QStringLiteral("c/p.jpg");  // never written: found gone when moved
    CleanupSelection* selection = model()->selection();
    selection->setPaths({moved, gone, stays});

    TestEnv::waitFor(app->trashActions()->performTrash(
        TrashRequest({{moved, 4000}, {gone, 4000}}, QStringLiteral("duplicates"))));
    ASSERT_FALSE(app->hasError()) << app->errorText().toStdString();
    ASSERT_FALSE(QFileInfo::exists(moved));
    EXPECT_EQ(selection->paths(), QStringList{stays});
}

}  // namespace
}  // namespace fake
