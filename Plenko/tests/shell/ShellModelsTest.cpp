// The shell's models over a real AppState (the real core on the test's home): the sidebar's
// rows and selection rules, the scan button and the Scan Now / Stop Scan commands following
// the progress, the Go items, the "openWindow" reopening, the sheets, the archive alert, the
// toast's timing on a clock moved by hand, the menu-bar lines and the About texts.
#include <gtest/gtest.h>

#include <QDir>
#include <QSignalSpy>
#include <QTest>
#include <cstdlib>
#include <cstring>

#include "AboutModel.h"
#include "AppCommands.h"
#include "AppState.h"
#include "BuiltState.h"
#include "ContentModel.h"
#include "Core.h"
#include "Defaults.h"
#include "Fmt.h"
#include "KeepAwake.h"
#include "MenuBarContent.h"
#include "Permissions.h"
#include "ShellFakes.h"
#include "SidebarModel.h"
#include "TestMain.h"
#include "ToastController.h"
#include "corvane.h"

namespace {

// Drives the shell's models against a state that is rebuilt for each fixture test and checks both
// what they display and what they pass on. `make` wires the models to lambdas that append to
// `opened`, `undone` and `archived`, so a test changes the state or calls a model, then reads
// texts, flags or those lists. Setting parsing and About texts need no fixture, while the menu-bar
// test adds a second core with canned replies. Cancels from both cores land in one global counter
// that SetUp clears, and toast waits end only when a test advances the clock.
class QuietKeepAwake final : public KeepAwake {
  public:
    // Each hold gets the same token and `end` ignores it, so a test can't use this object to tell
    // whether holds were balanced.
    Token begin(const QString&) override { return 1; }
    void end(Token) override {}
};

// The real core, but with the scan cancels counted.
int g_cancels = 0;

// Fills the cancel slot of both CoreApi tables in this file. It only counts: no cancel is passed
// on to the real core.
void countCancel() {
    ++g_cancels;
}

// Built on first use and never deleted, so the pointer that `make` hands to AppRoot stays valid
// for each test. The tests therefore share one core, and `make` renews the settings store but not
// the core.
Core& countingCore() {
    static Core* core =
        new Core(CoreApi{cv_open, cv_query, cv_op_is_read, cv_free, cv_scan_start, countCancel});
    return *core;
}

// Sets only the state word and the file count; the other fields keep their ScanProgress defaults.
ScanProgress progress(const char* state, qint64 files = 0) {
    ScanProgress p;
    p.state = QString::fromLatin1(state);
    p.files = files;
    return p;
}

class ShellModels : public ::testing::Test {
  protected:
    // The counter is global and outlives the fixture, so it has to be cleared here for the exact
    // counts in the tests to hold.
    void SetUp() override {
        g_cancels = 0;
        make({});
    }

    // Can be called again inside a test to rebuild everything with other launch arguments, as
    // SetUp has already built the models once without any. The recording lists and `reopened` are
    // not cleared by it.
    void make(QStringList arguments) {
        // Dependents go first: content and commands point at the state, and the state points at
        // the store in `defaults`, which is freed further down when the new one is assigned.
        content.reset();
        commands.reset();
        state.reset();
        // This entry stands where a program name would, ahead of the "-key", "value" pairs.
        arguments.prepend(QStringLiteral("test"));
        // AppState's one-time clean-up task writes to the settings store after a pause; these
        // stores are dropped between tests, so it is marked done.
        arguments.append({QStringLiteral("-mobileclipRemoved"), QStringLiteral("1")});
        defaults = std::make_unique<Defaults>(
            TestEnv::freshDir(QStringLiteral("shell")) + QStringLiteral("/s.json"), arguments);
        AppRoot::Deps deps;
        deps.defaults = defaults.get();
        deps.keepAwake = &keepAwake;
        deps.core = &countingCore();
        state.reset(std::make_unique<AppRoot>(std::move(deps)));
        ContentModel::Links links;
        links.defaults = defaults.get();
        links.clock = &clock;
        links.reopened = &reopened;
        links.openWindow = [this](const QString& id) { opened.append(id); };
        links.undo = [this](const QString& batch) { undone.append(batch); };
        links.archive = [this](const ArchiveRequest& r) { archived.append(r.path); };
        links.permissions = &state.root().permissions();
        content = std::make_unique<ContentModel>(state.get(), links);
        AppCommands::Links commandLinks;
        // Commands and content record into the same list, so `opened` shows which windows were
        // asked for but not which model asked.
        commandLinks.openWindow = [this](const QString& id) { opened.append(id); };
        commands = std::make_unique<AppCommands>(state.get(), commandLinks);
    }

    // Members are destroyed in reverse order, so commands and content go before the state, and the
    // state before the store, clock and keep-awake object. Keep the things pointed at above the
    // models that use them.
    QuietKeepAwake keepAwake;
    shellfake::ManualClock clock;
    std::unique_ptr<Defaults> defaults;
    BuiltState state;
    std::unique_ptr<ContentModel> content;
    std::unique_ptr<AppCommands> commands;
    QSet<QString> reopened;
    QStringList opened;
    QStringList undone;
    QStringList archived;
};

TEST_F(ShellModels, SidebarRowsAndSections) {
    SidebarModel model;
    QStringList ids, titles, sections;
    QList<bool> starts;
    const QHash<int, QByteArray> roles = model.roleNames();
    // A reverse lookup by role name. QHash::key gives 0 for a name it lacks, which is
    // Qt::DisplayRole, so a misspelt name would read the wrong role instead of failing here.
    auto role = [&](const char* name) { return roles.key(QByteArray(name)); };
    for (int i = 0; i < model.rowCount(); ++i) {
        const QModelIndex at = model.index(i);
        ids.append(at.data(role("pageId")).toString());
        titles.append(at.data(role("title")).toString());
        sections.append(at.data(role("section")).toString());
        starts.append(at.data(role("startsSection")).toBool());
    }
    EXPECT_EQ(ids,
              (QStringList{"home", "cleanup", "browse", "similar", "memories", "shrinkMedia", "shrinkDocs"}));
    EXPECT_EQ(titles, (QStringList{"Home", "Clean Up", "Browse", "Similar Photos", "Memories", "Shrink Media",
                                   "Shrink Documents"}));
    EXPECT_EQ(sections, (QStringList{"", "", "", "", "", "Shrink", "Shrink"}));
    // Only row 5 starts a section: it is the first with "Shrink", row 6 continues it, and the rows
    // with an empty section start none, not even row 0.
    EXPECT_EQ(starts, (QList<bool>{false, false, false, false, false, true, false}));
    EXPECT_EQ(model.index(2).data(role("symbol")).toString(), QStringLiteral("square.grid.3x3.square"));
}

TEST_F(ShellModels, SelectionRules) {
    QSignalSpy changes(content.get(), &ContentModel::pageChanged);
    EXPECT_EQ(content->selectedRow(), QStringLiteral("home"));
    content->select(QString());               // empty selection: the page stays
    content->select(QStringLiteral("home"));  // the current page again
    content->select(QStringLiteral("nonsense"));
    EXPECT_EQ(changes.count(), 0);

    content->showHistory();
    EXPECT_EQ(state->page(), Page::history);
    EXPECT_EQ(content->selectedRow(), QString());  // no row highlighted
    EXPECT_TRUE(content->historyShown());
    EXPECT_EQ(content->windowTitle(), QStringLiteral("History"));
    content->select(QStringLiteral("shrinkDocs"));  // a row switches away from History
    EXPECT_EQ(state->page(), Page::shrinkDocs);
    EXPECT_EQ(content->windowTitle(), QStringLiteral("Shrink Documents"));
    EXPECT_EQ(content->pageIcon(), QStringLiteral("doc.zipper"));
    // One change for showHistory and one for shrinkDocs; the three ignored selections at the top
    // added nothing.
    EXPECT_EQ(changes.count(), 2);
}

TEST_F(ShellModels, ScanButtonAndCommandsFollowProgress) {
    struct Case {
        std::optional<const char*> state;
        bool running;
    };
    // nullopt stands for no progress at all, which must look the same as any state other than
    // "running".
    const Case cases[] = {{std::nullopt, false}, {"idle", false},      {"running", true},
                          {"done", false},       {"cancelled", false}, {"error", false}};
    QSignalSpy commandSignals(commands.get(), &AppCommands::scanningChanged);
    for (const Case& c : cases) {
        state->scanRun()->setProgress(c.state ? std::optional<ScanProgress>(progress(*c.state))
                                              : std::nullopt);
        const std::string label = c.state ? *c.state : "none";
        EXPECT_EQ(content->scanning(), c.running) << label;
        EXPECT_EQ(content->scanButtonTitle(),
                  c.running ? QStringLiteral("Stop Scan") : QStringLiteral("Scan"))
            << label;
        EXPECT_EQ(content->scanButtonIcon(),
                  c.running ? QStringLiteral("stop.circle") : QStringLiteral("arrow.clockwise"));
        EXPECT_EQ(commands->canScanNow(), !c.running) << label;
        EXPECT_EQ(commands->canStopScan(), c.running) << label;
        // The help text is empty exactly while a scan runs, since it describes starting one.
        EXPECT_EQ(content->scanHelp().isEmpty(), c.running) << label;
    }
    // In the table, running flips just twice (idle to running, running to done), so this bound
    // asks for more signals than flips. It is a minimum, not an exact count.
    EXPECT_GE(commandSignals.count(), 4);

    // While a scan runs, Stop Scan cancels and Scan Now does nothing.
    state->scanRun()->setProgress(progress("running"));
    content->pressScanButton();
    commands->stopScan();
    commands->scanNow();
    // One cancel from the button and one from stopScan; scanNow adds none. After "done", the next
    // stopScan must leave the count at 2.
    EXPECT_EQ(g_cancels, 2);
    state->scanRun()->setProgress(progress("done"));
    commands->stopScan();
    EXPECT_EQ(g_cancels, 2);
}

TEST_F(ShellModels, ScanHelpShortensTheHomeFolderOnly) {
    const QString home = QDir::homePath();
    // The third root starts with the same characters as the home folder but is a sibling of it, so
    // it must stay in full. A plain prefix test without the separator would shorten it wrongly.
    state->scanSettings()->setRoots(
        {home, home + QStringLiteral("/Music"), home + QStringLiteral("x/Other"), QStringLiteral("/srv")});
    EXPECT_EQ(content->scanHelp(),
              QStringLiteral("Scan ~, ~/Music, ") + home + QStringLiteral("x/Other, /srv again (Ctrl+R)"));
    state->scanSettings()->setRoots({});
    // With no roots the list is empty text, so the spaces on both sides of it remain.
    EXPECT_EQ(content->scanHelp(), QStringLiteral("Scan  again (Ctrl+R)"));
}

TEST_F(ShellModels, GoItems) {
    EXPECT_EQ(commands->goTitles(), (QStringList{"Home", "Clean Up", "Browse", "Similar Photos", "Memories",
                                                 "Shrink Media", "Shrink Documents", "History"}));
    const Page expected[] = {Page::home,     Page::cleanup,     Page::browse,     Page::similar,
                             Page::memories, Page::shrinkMedia, Page::shrinkDocs, Page::history};
    // Runs downwards because the page starts at home: going to 0 first would pass even if `go` did
    // nothing. It also ends on home, the known page for the out-of-range calls below. Shortcuts
    // count from one, so index 7 is Ctrl+8.
    for (int i = 7; i >= 0; --i) {
        commands->go(i);
        EXPECT_EQ(state->page(), expected[i]) << i;
        EXPECT_EQ(AppCommands::goShortcut(i), QStringLiteral("Ctrl+") + QString::number(i + 1));
    }
    commands->go(8);
    commands->go(-1);
    EXPECT_EQ(state->page(), Page::home);
}

TEST(OpenWindowSetting, Parsing) {
    struct Case {
        const char* setting;
        QStringList ids;
    };
    // The result keeps the setting's order, drops empty and unknown names, and lists a repeated
    // name once.
    const Case cases[] = {
        {"", {}},
        {"about,,doc", {"about", "doc"}},
        {" about", {}},             // not trimmed: names no window
        {"main,about", {"about"}},  // the main window never reopens itself
        {"settings,nothing,about,about", {"about"}},
        {",,,", {}},
    };
    for (const Case& c : cases) {
        // A new set for each case, because windowsToReopen remembers in it what it has returned; a
        // shared set would make the later "about" cases come back empty.
        QSet<QString> reopened;
        EXPECT_EQ(ContentModel::windowsToReopen(QString::fromUtf8(c.setting), reopened), c.ids) << c.setting;
    }
    // Once per launch: a second main window reopens nothing again.
    QSet<QString> reopened;
    EXPECT_EQ(ContentModel::windowsToReopen(QStringLiteral("doc,about"), reopened),
              (QStringList{"doc", "about"}));
    EXPECT_TRUE(ContentModel::windowsToReopen(QStringLiteral("about,doc"), reopened).isEmpty());
}

TEST_F(ShellModels, StartReopensWindowsOnce) {
    make({QStringLiteral("-openWindow"), QStringLiteral("about,,doc,main")});
    content->start();
    EXPECT_EQ(opened, (QStringList{"about", "doc"}));
    content->start();  // another main window's start
    EXPECT_EQ(opened, (QStringList{"about", "doc"}));
}

TEST_F(ShellModels, Sheets) {
    QSignalSpy trash(content.get(), &ContentModel::trashSheetChanged);
    EXPECT_FALSE(content->trashSheetShown());
    state->setTrashSheetHosted(true);
    state->setPendingTrash(TrashRequest({TrashItem{QStringLiteral("/tmp/a"), 10}}, QStringLiteral("manual")));
    EXPECT_FALSE(content->trashSheetShown());  // another sheet hosts it
    state->setTrashSheetHosted(false);
    EXPECT_TRUE(content->trashSheetShown());
    // The sheet's visibility flips once so far, when the hosting flag is cleared, so two signals
    // means that a change of an input is announced as well. The count is a lower bound.
    EXPECT_GE(trash.count(), 2);
    content->dismissTrashSheet();
    EXPECT_FALSE(state->pendingTrash().has_value());
    EXPECT_FALSE(content->trashSheetShown());

    EXPECT_FALSE(content->archiveShown());
    // With no request pending the title is still built, with an empty name between the quotes.
    EXPECT_EQ(content->archiveTitle(), QStringLiteral("Archive \u201c\u201d?"));
    state->setPendingArchive(
        ArchiveRequest{QStringLiteral("/home/ann/Projects"), 12'345'678, ArchiveFormat::tarZst});
    EXPECT_TRUE(content->archiveShown());
    EXPECT_EQ(content->archiveTitle(), QStringLiteral("Archive \u201cProjects\u201d?"));
    EXPECT_EQ(content->archiveMessage(),
              QStringLiteral("Packs the folder (") + Fmt::bytes(12'345'678) +
                  QStringLiteral(
                      ") into \u201cProjects.tar.zst\u201d next to it, checks every file is in the archive, "
                      "then moves the folder to the Trash. Undo in History puts the folder back."));
    content->dismissArchive();  // Cancel
    EXPECT_FALSE(state->pendingArchive().has_value());
    EXPECT_TRUE(archived.isEmpty());
    state->setPendingArchive(ArchiveRequest{QStringLiteral("/home/ann/Old"), 1, ArchiveFormat::sevenZip});
    EXPECT_TRUE(content->archiveMessage().contains(QStringLiteral("\u201cOld.7z\u201d")));
    // Confirming passes the path to the archive link and also clears the request, whereas
    // dismissing above only cleared it.
    content->confirmArchive();
    EXPECT_EQ(archived, QStringList{QStringLiteral("/home/ann/Old")});
    EXPECT_FALSE(state->pendingArchive().has_value());
    EXPECT_EQ(ContentModel::archiveExtension(ArchiveFormat::tarXz), QStringLiteral("tar.xz"));
}

TEST_F(ShellModels, ToastTiming) {
    using std::chrono::milliseconds;
    ToastController* toast = content->toastController();
    state->setToast(Toast(QStringLiteral("Scan finished: 3 files, 12 KB")));
    clock.advance(milliseconds(2999));
    EXPECT_TRUE(state->hasToast());
    // The same toast again keeps the running wait: it still goes at 3 s.
    state->setToast(Toast(QStringLiteral("Scan finished: 3 files, 12 KB")));
    // 2999 + 1 ms makes 3 s from the first setToast. Had the equal toast restarted the wait, 2999
    // ms would still be left.
    clock.advance(milliseconds(1));
    EXPECT_FALSE(state->hasToast());
    EXPECT_FALSE(toast->isWaiting());

    // A toast with a batch stays 8 s; a new value restarts the wait, and the cancelled one
    // clears nothing.
    state->setToast(Toast(QStringLiteral("Moved 2 items to the Trash"), QStringLiteral("batch-1")));
    clock.advance(milliseconds(7000));
    EXPECT_TRUE(state->hasToast());
    toast->undo();
    EXPECT_EQ(undone, QStringList{QStringLiteral("batch-1")});
    state->setToast(Toast(QStringLiteral("Moved 3 items to the Trash"), QStringLiteral("batch-2")));
    // The first batch's wait had 1000 ms left when it was replaced, so it would have fired within
    // this step. The second toast still showing proves that wait was cancelled.
    clock.advance(milliseconds(7999));
    EXPECT_EQ(state->toastText(), QStringLiteral("Moved 3 items to the Trash"));
    clock.advance(milliseconds(1));
    EXPECT_FALSE(state->hasToast());
    EXPECT_EQ(clock.pending(), 0);

    // Undo without a batch does nothing.
    state->setToast(Toast(QStringLiteral("Restored 1 item")));
    toast->undo();
    EXPECT_EQ(undone.size(), 1);
    // The view going away cancels its wait and leaves the toast for whoever shows it next.
    content.reset();
    EXPECT_EQ(clock.pending(), 0);
    // Longer than the 3 s a toast without a batch gets, so a surviving wait would have cleared it.
    // `toast` came from the model just destroyed and must not be used from here on.
    clock.advance(milliseconds(5000));
    EXPECT_TRUE(state->hasToast());
}

TEST(AboutTexts, VersionWebsiteAndNotice) {
    AboutModel full({{QStringLiteral("CFBundleShortVersionString"), QStringLiteral("2.1")},
                     {QStringLiteral("CFBundleVersion"), QStringLiteral("57")},
                     {QStringLiteral("NSHumanReadableCopyright"), QStringLiteral("Copyright 2026")}},
                    QUrl(QStringLiteral("https://plenko.example")));
    EXPECT_EQ(full.versionLine(), QStringLiteral("Version 2.1 (57)"));
    EXPECT_EQ(full.websiteLabel(), QStringLiteral("plenko.example"));
    EXPECT_TRUE(full.hasWebsite());
    EXPECT_EQ(full.copyright(), QStringLiteral("Copyright 2026"));

    AboutModel bare(
        {{QStringLiteral("CFBundleVersion"), 57}, {QStringLiteral("NSHumanReadableCopyright"), 1}}, QUrl());
    EXPECT_EQ(bare.versionLine(), QStringLiteral("Version ? (?)"));
    EXPECT_EQ(bare.websiteLabel(), QStringLiteral("Website"));
    EXPECT_FALSE(bare.hasWebsite());
    EXPECT_EQ(bare.copyright(), QString());
}

// A core that answers "overview" from a text the test sets.
std::string g_overview;
using shellfake::fakeFree;
using shellfake::fakeIsRead;
using shellfake::fakeOpen;
using shellfake::fakeScanStart;
// The reply is allocated with strdup because fakeFree releases it with free. `g_overview` is read
// when the query runs, so set it before calling load.
char* fakeQuery(const char* text) {
    const std::string request(text);
    const std::string reply = request.find("\"overview\"") != std::string::npos
                                  ? g_overview
                                  : std::string(R"({"error":"unknown"})");
    return strdup(reply.c_str());
}

TEST_F(ShellModels, MenuBarLines) {
    // Declared before `menu`, which keeps a pointer to it through the links, so it is destroyed
    // after the menu.
    Core core(CoreApi{fakeOpen, fakeQuery, fakeIsRead, fakeFree, fakeScanStart, countCancel});
    MenuBarContent::Links links;
    links.core = &core;
    MenuBarContent menu(state->scanRun(), links);
    EXPECT_EQ(menu.diskLine(), QString());
    EXPECT_EQ(menu.scanLine(), QString());
    EXPECT_EQ(menu.scanTitle(), QStringLiteral("Scan Now"));

    // The fields without their outer braces, so each reply below can add a disk or leave it out.
    const std::string empty =
        R"("files":0,"bytes":0,"roots":[],"top_files":[],"top_folders":[],"dup_groups":0,)"
        R"("dup_wasted":0,"trash_count":0,"trash_bytes":0,"review_count":0,"review_bytes":0,)"
        R"("grew":[])";
    g_overview = R"({"ok":{)" + empty + R"(,"disk":{"total":500000000000,"free":123400000000}}})";
    TestEnv::waitFor(menu.load());
    EXPECT_EQ(menu.diskLine(),
              Fmt::bytes(123400000000) + QStringLiteral(" free of ") + Fmt::bytes(500000000000));

    g_overview = R"({"error":"database not open"})";  // a failure keeps the line
    TestEnv::waitFor(menu.load());
    EXPECT_FALSE(menu.diskLine().isEmpty());
    // A null result is treated like a failure: the last known disk line stays.
    g_overview = R"({"ok":null})";
    TestEnv::waitFor(menu.load());
    EXPECT_FALSE(menu.diskLine().isEmpty());
    g_overview = R"({"ok":{)" + empty + "}}";  // an overview without a disk hides it
    TestEnv::waitFor(menu.load());
    EXPECT_EQ(menu.diskLine(), QString());

    state->scanRun()->setProgress(progress("running", 1234567));
    EXPECT_EQ(menu.scanLine(), QStringLiteral("Scanning\u2026 1,234,567 files"));
    EXPECT_EQ(menu.scanTitle(), QStringLiteral("Stop Scan"));
    menu.scanCommand();
    EXPECT_EQ(g_cancels, 1);
    state->scanRun()->setProgress(progress("cancelled", 1234567));
    // The state decides, not the count: the progress still carries 1,234,567 files, but the line
    // is hidden once the scan is no longer running.
    EXPECT_EQ(menu.scanLine(), QString());
    EXPECT_EQ(menu.scanTitle(), QStringLiteral("Scan Now"));
}

}  // namespace
