// The Search & AI tab's model over a fake runner whose status, towers, counts and scope the
// test sets: the status line and buttons in every state, the variant rows and parts, the
// vector length with its confirmation, the counts, the scope editor's copy and its delayed
// write on a manual clock, and the photo section over the fake core and the real analyser.
#include <gtest/gtest.h>

#include <QLocale>
#include <QScopeGuard>
#include <QSignalSpy>
#include <atomic>
#include <memory>
#include <thread>

#include "../platform/ManualClock.h"
#include "EmbedCatalog.h"
#include "FakeSearchRunner.h"
#include "Fmt.h"
#include "SearchAISettingsModel.h"
#include "StateFixture.h"
#include "VisualAnalyzer.h"

namespace fake {
namespace {

using Status = EmbedRunner::Status;
using namespace std::chrono_literals;

// Wires the model to a fake runner and a manual clock, while the scan settings, the index revision
// and the photo analyser come from the started application over the fake core.
class SearchAI : public StateTest {
  protected:
    void SetUp() override {
        StateTest::SetUp();
        // The expected texts contain grouped numbers such as "1,234", which depend on the default
        // locale.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        // photoAnswer is read afresh for each request, so a test can change the counts while the
        // model is running. The empty pending list leaves the analyser without a photo to look at.
        state().answer = [this](const json& r) -> json {
            if (r["op"] == "vision_stats") return photoAnswer;
            if (r["op"] == "vision_pending") return {{"ok", json::array()}};
            return {{"ok", json::object()}};
        };
    }

    // start comes first because the lines below take their objects from the running application.
    // Settings for the fake core or the runner that must hold from the beginning are made before
    // this call. The reference returned lasts until the model is reset.
    SearchAISettingsModel& make() {
        start();
        model = std::make_unique<SearchAISettingsModel>();
        model->setRunner(&runner);
        model->setAnalyzer(&app.root().visual());
        model->setClock(&clock);
        model->setIndexRevision(app->indexRevision());
        model->setScanSettings(app->scanSettings());
        return *model;
    }

    // The controls of each variant row, in catalogue order, and whether they are enabled.
    QStringList controls() const {
        // An enabled row gives its bare control name and a disabled one gets " (off)", so "spinner
        // (off)" is a row that shows a spinner and can't be used.
        QStringList out;
        for (const QVariant& r : model->variants()) {
            const QVariantMap m = r.toMap();
            out.append(m[QStringLiteral("controls")].toString() +
                       (m[QStringLiteral("enabled")].toBool() ? QString() : QStringLiteral(" (off)")));
        }
        return out;
    }

    // The model keeps pointers to the runner and the clock and may still write to the runner while
    // it is destroyed, so it is declared after both and goes before them.
    FakeRunner runner;
    ManualClock clock;
    // Four of the ten photos are unread here (10 - 6), which is the number the photo section's
    // text is expected to show.
    json photoAnswer = {
        {"ok", {{"total", 10}, {"analyzed", 8}, {"read", 6}, {"withFaces", 3}, {"utility", 1}}}};
    std::unique_ptr<SearchAISettingsModel> model;
};

TEST_F(SearchAI, StatusLineAndButtonsFollowTheRunner) {
    SearchAISettingsModel& m = make();
    struct Case {
        Status status;
        bool installed;
        std::optional<QString> eta;
        const char* kind;
        const char* text;
        double progress;
        bool index;
        bool stop;
    };
    // Percentages round to the nearest whole number, with 12.5 going up to 13, while the progress
    // keeps the exact fraction: 1234 / 5000 = 0.2468. Indexing 0 of 0 must give 0 and not a
    // division by zero. Indexing can be started after a failure or when idle with the model
    // installed; stopping is offered while something is downloading, indexing or loading.
    const Case cases[] = {
        {Status::downloading(0.456), true, std::nullopt, "downloading", "Downloading 46%", 0.456, false,
         true},
        {Status::downloading(0.125), false, QStringLiteral("about 2 min left"), "downloading",
         "Downloading 13% · about 2 min left", 0.125, false, true},
        {Status::indexing(1234, 5000), true, std::nullopt, "indexing", "Indexing 1,234 of 5,000", 0.2468,
         false, true},
        {Status::indexing(0, 0), true, std::nullopt, "indexing", "Indexing 0 of 0", 0, false, true},
        {Status::failed(QStringLiteral("The download is incomplete")), true, std::nullopt, "failed",
         "Error: The download is incomplete", 0, true, false},
        {Status::loading(), true, std::nullopt, "loading", "Loading model…", 0, false, true},
        {Status::idle(), true, std::nullopt, "idle", "Ready", 0, true, false},
        {Status::idle(), false, std::nullopt, "idle", "Not installed", 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // "Installed" means that the text part is on disk; an empty set of parts gives "Not
        // installed" when idle.
        runner.onDisk = c.installed ? GemmaTowers(GemmaTower::text) : GemmaTowers();
        runner.eta = c.eta;
        runner.set(c.status);
        EXPECT_EQ(m.statusKind(), QString::fromLatin1(c.kind));
        EXPECT_EQ(m.statusText(), QString::fromUtf8(c.text));
        EXPECT_NEAR(m.statusProgress(), c.progress, 1e-9);
        EXPECT_EQ(m.indexEnabled(), c.index);
        EXPECT_EQ(m.stopEnabled(), c.stop);
    }
    // The last case left the runner idle, after an earlier one had failed, so this also shows that
    // the old error text doesn't linger.
    EXPECT_EQ(m.statusTip(), QString()) << "only a failure has a tooltip";
    runner.set(Status::failed(QStringLiteral("boom")));
    EXPECT_EQ(m.statusTip(), QStringLiteral("boom"));

    // The buttons call the runner; Re-index All asks first.
    runner.onDisk = GemmaTower::text;
    runner.set(Status::idle());
    runner.calls.clear();
    m.indexRemaining();
    m.askReindex();
    EXPECT_TRUE(m.reindexShown());
    // Asking has only opened the confirmation; the single call comes from indexRemaining.
    EXPECT_EQ(runner.calls, QStringList{"start"});
    m.cancelReindex();
    EXPECT_FALSE(m.reindexShown());
    m.askReindex();
    // Confirming closes the question and is the step that reaches the runner. The earlier cancel
    // left no call behind, as the full list below shows.
    m.reindexAll();
    EXPECT_FALSE(m.reindexShown());
    m.stop();
    EXPECT_EQ(runner.calls, (QStringList{"start", "reindex", "stop"}));
}

// The tab drives the runner it is handed: none leaves it with nothing to show or do, the
// application's comes through SearchAIRunner::over, and a test's runner set first stays.
TEST_F(SearchAI, TheTabDrivesTheRunnerItIsHanded) {
    // The model is built by hand here instead of through make, which would give it a runner and an
    // analyser straight away.
    start();
    SearchAISettingsModel m;
    m.setIndexRevision(app->indexRevision());
    m.setScanSettings(app->scanSettings());
    EXPECT_TRUE(m.variants().isEmpty());
    EXPECT_EQ(m.statusText(), QStringLiteral("Not installed"));
    EXPECT_FALSE(m.autoIndex());
    EXPECT_FALSE(m.analyzerWorking());
    m.lookAtPhotos();   // no analyser: nothing to start
    m.setActive(true);  // nor counts to read: they are the analyser's store's
    m.setActive(false);
    // Requests travel through queues, so they are flushed first; otherwise an empty list could
    // just mean that a request had not arrived yet.
    ASSERT_TRUE(fake::flushQueues());
    EXPECT_TRUE(fake::requestsOf("vision_stats").empty());

    QSignalSpy handed(&m, &SearchAISettingsModel::embedChanged);
    m.setEmbed(&app.root().embed());
    // One announcement for the whole change of runner, so views that follow embedChanged read the
    // new state once.
    EXPECT_EQ(handed.size(), 1);
    EXPECT_EQ(m.variants().size(), qsizetype(EmbedCatalog::all().size()));
    EXPECT_TRUE(m.autoIndex()) << "the runner's own default";
    m.setEmbed(nullptr);
    EXPECT_TRUE(m.variants().isEmpty());

    // The application's runner has automatic indexing on, as checked above. Turning it off in the
    // fake makes the two distinguishable, so the value read at the end tells which one the model
    // is using.
    runner.autoOn = false;
    m.setRunner(&runner);
    m.setEmbed(&app.root().embed());
    EXPECT_FALSE(m.autoIndex()) << "the test's runner stays";
}

TEST_F(SearchAI, VariantRowsAndParts) {
    SearchAISettingsModel& m = make();
    runner.installedVariants = {QStringLiteral("bf16")};
    // The rows are 8bit, 6bit and bf16, with 8bit the current one. A current variant without its
    // files offers a download, another one offers "use", and one that is on disk but not current
    // reads as installed.
    EXPECT_EQ(controls(), (QStringList{"download", "use", "installed"}))
        << "nothing of the current one on disk";
    runner.onDisk = GemmaTower::text;
    runner.installedVariants.append(QStringLiteral("8bit"));
    emit runner.changed();
    EXPECT_EQ(controls(), (QStringList{"inUse", "use", "installed"}));
    runner.set(Status::downloading(0.1));
    // A download blocks all three rows, not just the one being fetched, so the variant can't be
    // switched or deleted halfway.
    EXPECT_EQ(controls(), (QStringList{"spinner (off)", "use (off)", "installed (off)"}));
    runner.set(Status::idle());

    // The sizes count the parts chosen or on disk; the detail comes first.
    const EmbedVariant v = *EmbedCatalog::variant(QStringLiteral("6bit"));
    // Only the text part counts at this point, so this is the size of that part alone.
    EXPECT_EQ(m.bytes(v), 220280000);
    EXPECT_EQ(m.variants()[1].toMap()[QStringLiteral("subtitle")].toString(),
              v.detail + QStringLiteral(" · ") + Fmt::bytes(220280000));
    runner.chosen = GemmaTower::text | GemmaTower::vision;
    runner.onDisk = GemmaTower::text | GemmaTower::audio;
    // The parts counted are the union of those chosen and those on disk: text is in both, vision
    // is only chosen and audio is only on disk. Each is added once, giving 1,166,090,000 bytes.
    EXPECT_EQ(m.bytes(v), 220280000 + 335520000 + 610290000);

    // "Use" makes a variant current, which then offers its download.
    m.use(QStringLiteral("6bit"));
    EXPECT_EQ(runner.calls.back(), QStringLiteral("select 6bit"));
    runner.onDisk = GemmaTowers();
    emit runner.changed();
    // Row 1 is 6bit. It changes from "use" to "download" because it is now the current variant and
    // has no part on disk.
    EXPECT_EQ(controls()[1], QStringLiteral("download"));
    runner.chosen = GemmaTower::text | GemmaTower::audio;
    m.download();
    // The number is the set of parts as bits: text is 1, vision 2 and audio 4, so text with audio
    // is 5.
    EXPECT_EQ(runner.calls.back(), QStringLiteral("install 5")) << "the chosen parts with the text";
    m.remove(QStringLiteral("bf16"));
    EXPECT_EQ(runner.calls.back(), QStringLiteral("delete bf16"));

    // The part switches show what is on disk, not what is chosen, and carry the sizes.
    runner.variant = QStringLiteral("8bit");
    runner.chosen = GemmaTower::text | GemmaTower::vision;
    runner.onDisk = GemmaTower::text;
    EXPECT_FALSE(m.photosOn()) << "chosen, but its file is missing";
    runner.onDisk = GemmaTower::text | GemmaTower::vision | GemmaTower::audio;
    runner.chosen = GemmaTower::text;
    EXPECT_TRUE(m.photosOn());
    EXPECT_TRUE(m.audioOn());
    // Each variant has its own part sizes: the vision part of 8bit is 335,543,264 bytes, against
    // 335,520,000 for 6bit above.
    EXPECT_EQ(m.photosLabel(), QStringLiteral("Photos (+") + Fmt::bytes(335543264) + QStringLiteral(")"));
    EXPECT_EQ(m.audioLabel(), QStringLiteral("Audio (+") + Fmt::bytes(610490000) + QStringLiteral(")"));
    // A variant that isn't in the catalogue has no known size, so the labels drop the brackets
    // instead of showing zero.
    runner.variant = QStringLiteral("unknown");
    EXPECT_EQ(m.photosLabel(), QStringLiteral("Photos"));
    EXPECT_EQ(m.audioLabel(), QStringLiteral("Audio"));
    runner.calls.clear();
    m.setTower(QStringLiteral("vision"), true);
    m.setTower(QStringLiteral("audio"), false);
    m.setTower(QStringLiteral("text"), false);
    // Switching on installs that one part and switching off removes it. The request for the text
    // part leaves no entry in the list.
    EXPECT_EQ(runner.calls, (QStringList{"install 2", "remove 4"})) << "the text part cannot be switched off";
}

TEST_F(SearchAI, DimensionsAskBeforeRebuilding) {
    SearchAISettingsModel& m = make();
    EXPECT_EQ(m.dims(), (QVariantList{128, 256, 512, 768}));
    // Choosing the length that the runner already uses is not a change, so there is nothing to
    // confirm.
    m.chooseDim(512);
    EXPECT_FALSE(m.resizeShown()) << "the length in use";
    m.chooseDim(128);
    EXPECT_TRUE(m.resizeShown());
    // While the question is open the selection shows the length being asked about, although the
    // runner still has 512.
    EXPECT_EQ(m.selectedDim(), 128);
    EXPECT_EQ(m.resizeMessage(),
              QStringLiteral(
                  "Every file is embedded again at 128 dimensions. This can take a while on a large index."));
    m.cancelResize();
    // Cancelling forgets the pending length, and the selection falls back to the runner's own
    // value.
    EXPECT_EQ(m.selectedDim(), 512);
    EXPECT_TRUE(runner.calls.isEmpty());
    m.chooseDim(256);
    m.rebuildIndex();
    // The earlier choice of 128 was cancelled, so the runner hears of 256 alone. Once sent, the
    // pending length is cleared and the selection follows the runner again.
    EXPECT_EQ(runner.calls, QStringList{"dim 256"});
    EXPECT_FALSE(m.pendingDim().has_value());
    m.setAutoIndex(false);
    EXPECT_FALSE(runner.autoOn);
    EXPECT_FALSE(m.autoIndex());
}

TEST_F(SearchAI, CountLines) {
    SearchAISettingsModel& m = make();
    // No counts have been read yet, which must look the same as an empty index: no line at all,
    // not a row of zeros.
    EXPECT_EQ(m.statsLine(), QString());
    EXPECT_EQ(m.pendingLine(), QString());
    runner.counts = EmbedStats{};
    EXPECT_EQ(m.statsLine(), QString()) << "total 0";
    EXPECT_EQ(m.pendingLine(), QString()) << "pending 0";
    runner.counts->pending = 1;
    // The pending line depends on its own number, not on the total, which is still 0. One file
    // takes the singular.
    EXPECT_EQ(m.pendingLine(), QStringLiteral("1 file waiting to be indexed."));
    // The three kinds add up to the total: 12,000 + 300 + 45 = 12,345. The 2 after them is the
    // number of waiting files and the 5,000,000 the size on disk.
    runner.counts = EmbedStats{12345, 12000, 300, 45, 2, 5'000'000, std::nullopt};
    EXPECT_EQ(m.statsLine(), QStringLiteral("12,345 indexed: 12,000 text · 300 photos · 45 audio · ") +
                                 Fmt::bytes(5'000'000) + QStringLiteral(" on disk"));
    EXPECT_EQ(m.pendingLine(), QStringLiteral("2 files waiting to be indexed."));
}

TEST_F(SearchAI, ShownTasksAndTheStatsAfterAPass) {
    SearchAISettingsModel& m = make();
    runner.groups = {{QStringLiteral("documents"), {QStringLiteral("pdf"), QStringLiteral("txt")}}};
    runner.exts = {QStringLiteral("pdf"), QStringLiteral("txt")};
    EXPECT_TRUE(runner.calls.isEmpty()) << "nothing runs while the tab is not shown";
    m.setActive(true);
    // Showing the tab reads the counts and loads the scope. The scope fields are filled from the
    // runner after that load, so the group set above appears as on without a call to syncScope.
    EXPECT_EQ(runner.calls, (QStringList{"stats", "loadScope"}));
    EXPECT_TRUE(m.groupsOn().contains(QStringLiteral("documents"))) << "synced after the load";
    runner.calls.clear();
    // The model has to notice the step from indexing to idle; reporting the start of the pass
    // doesn't read the counts.
    runner.set(Status::indexing(1, 2));
    runner.set(Status::idle());
    EXPECT_EQ(runner.calls, QStringList{"stats"}) << "a pass that ends re-reads the counts";
    app->setRevision(app->revision() + 1);
    // A new index revision reads the counts again but doesn't reload the scope, which would
    // overwrite what the user is editing.
    EXPECT_EQ(runner.calls, (QStringList{"stats", "stats"}));
    m.setActive(false);
    runner.calls.clear();
    // The same triggers as before, now with the tab hidden: a new revision and work that ends must
    // both leave the runner alone.
    app->setRevision(app->revision() + 1);
    runner.set(Status::idle());
    runner.set(Status::loading());
    runner.set(Status::idle());
    EXPECT_TRUE(runner.calls.isEmpty());
}

TEST_F(SearchAI, ScopeCopyFromTheRunner) {
    SearchAISettingsModel& m = make();
    const QStringList documents{"pdf", "doc", "txt", "md"};
    const QStringList code{"py", "js", "c", "h"};
    // The group without extensions checks an edge case: all of its extensions are trivially in any
    // list, yet it must not appear as on.
    runner.groups = {{QStringLiteral("documents"), documents},
                     {QStringLiteral("code"), code},
                     {QStringLiteral("empty"), {}},
                     {QStringLiteral("raw photos"), {QStringLiteral("cr2")}}};
    struct Case {
        const char* name;
        QString mode;
        QStringList exts;
        QSet<QString> on;
        QString other;
    };
    // A group is on when the list holds all of its extensions, and what the groups don't account
    // for goes into the text field. "js" and "py" are only half of the code group, so the group
    // stays off and both remain as text, in the order the runner gave them.
    const Case cases[] = {
        {"documents and psd", "except", documents + QStringList{"psd"}, {"documents"}, "psd"},
        {"part of code, in the runner's order", "only", {"js", "zip", "py"}, {}, "js, zip, py"},
        {"repeats kept", "only", {"psd", "pdf", "psd"}, {}, "psd, pdf, psd"},
        {"nothing", "only", {}, {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        runner.mode = c.mode;
        runner.exts = c.exts;
        m.syncScope();
        EXPECT_EQ(m.scopeMode(), c.mode);
        EXPECT_EQ(m.groupsOn(), c.on);
        EXPECT_EQ(m.scopeOther(), c.other);
    }
    // No groups at all: every extension is typed text.
    runner.groups.clear();
    runner.exts = documents;
    m.syncScope();
    EXPECT_TRUE(m.groupsOn().isEmpty());
    EXPECT_EQ(m.scopeOther(), QStringLiteral("pdf, doc, txt, md"));
    EXPECT_TRUE(m.scopeGroupRows().isEmpty());
    // Filling the fields from the runner must not count as an edit, or opening the tab would write
    // the scope straight back.
    EXPECT_TRUE(runner.calls.filter(QStringLiteral("scope")).isEmpty()) << "syncing writes nothing";

    EXPECT_EQ(SearchAISettingsModel::groupTitle(QStringLiteral("installers")),
              QStringLiteral("Installers & archives"));
    // A group without a title of its own gets its name with each word capitalised.
    EXPECT_EQ(SearchAISettingsModel::groupTitle(QStringLiteral("raw photos")), QStringLiteral("Raw Photos"));
}

TEST_F(SearchAI, ScopeWritesWaitForTheLastChange) {
    SearchAISettingsModel& m = make();
    runner.groups = {{QStringLiteral("documents"), {QStringLiteral("pdf"), QStringLiteral("txt")}},
                     {QStringLiteral("code"), {QStringLiteral("py")}}};
    // The trailing space in the filter keeps only the entries of the form "scope mode list".
    auto writes = [&] { return runner.calls.filter(QStringLiteral("scope ")); };

    // The pieces as typed after the groups' extensions, empty ones dropped.
    m.setGroup(QStringLiteral("code"), true);
    m.setScopeOther(QStringLiteral(",psd,, .EPUB"));
    // The text is cut at the commas and nothing else is changed: the leading space, the dot and
    // the capitals of " .EPUB" are passed on to the runner as they are.
    EXPECT_EQ(m.draftExts(), (QStringList{"py", "psd", " .EPUB"}));
    // The write is due 600 ms after the last change, so 599 ms must still be silent and one more
    // brings it.
    clock.advance(599ms);
    EXPECT_TRUE(writes().isEmpty());
    clock.advance(1ms);
    EXPECT_EQ(writes(), QStringList{"scope only py,psd, .EPUB"})
        << "one write, of the state after the last change";

    // Two changes 0.3 s apart: one write of the later state.
    runner.calls.clear();
    m.setGroup(QStringLiteral("documents"), true);
    clock.advance(300ms);
    m.setScopeOther(QString());
    clock.advance(300ms);
    // 600 ms have passed since the first change but only 300 since the second, which restarted the
    // wait. The write comes at 900 ms.
    EXPECT_TRUE(writes().isEmpty());
    clock.advance(300ms);
    // The extensions follow the order of the runner's groups, not the order in which they were
    // switched on: "py" was chosen first but comes last.
    EXPECT_EQ(writes(), QStringList{"scope only pdf,txt,py"});

    // Two changes 1 s apart: two writes; the mode alone resends the same list.
    runner.calls.clear();
    m.setScopeMode(QStringLiteral("except"));
    clock.advance(1000ms);
    m.setGroup(QStringLiteral("code"), false);
    clock.advance(1000ms);
    EXPECT_EQ(writes(), (QStringList{"scope except pdf,txt,py", "scope except pdf,txt"}));
    // No timer may be left over after the writes, or an unchanged scope would be sent again later.
    EXPECT_EQ(clock.pending(), 0);

    // A change that still waits when the tab goes is written, not lost.
    runner.calls.clear();
    m.setScopeOther(QStringLiteral("psd"));
    // Destroying the model sends the waiting change at once and cancels its timer, so nothing
    // fires into a deleted object. The reference m must not be used after this line.
    model.reset();
    EXPECT_EQ(writes(), QStringList{"scope except pdf,txt,psd"});
    EXPECT_EQ(clock.pending(), 0);
}

TEST_F(SearchAI, PhotoSectionRowsAndCounts) {
    SearchAISettingsModel& m = make();
    struct Case {
        GemmaTowers chosen;
        GemmaTowers onDisk;
        Status status;
        const char* kind;
    };
    const GemmaTowers text = GemmaTower::text, both = GemmaTower::text | GemmaTower::vision;
    // A part that is both chosen and on disk is on, even during a download. If it isn't chosen but
    // its file is there, it shows the running download, or "turnOn" once idle. Without the file, a
    // download is offered even though the part is chosen.
    for (const Case& c :
         {Case{both, both, Status::downloading(0.5), "on"},
          Case{text, both, Status::downloading(0.5), "downloading"},
          Case{text, both, Status::idle(), "turnOn"}, Case{both, text, Status::idle(), "download"}}) {
        SCOPED_TRACE(c.kind);
        runner.chosen = c.chosen;
        runner.onDisk = c.onDisk;
        runner.set(c.status);
        EXPECT_EQ(m.photosPartKind(), QString::fromLatin1(c.kind));
    }
    EXPECT_EQ(m.photosPartText(),
              QStringLiteral("Download Photos Part (") + Fmt::bytes(335543264) + QStringLiteral(")"));
    // Unlike the switch labels, which drop the size for an unknown variant, this button falls back
    // to a size it can show.
    runner.variant = QStringLiteral("gone");
    EXPECT_EQ(m.photosPartText(),
              QStringLiteral("Download Photos Part (") + Fmt::bytes(335543264) + QStringLiteral(")"))
        << "the first catalogue variant's size";
    runner.variant = QStringLiteral("8bit");
    runner.calls.clear();
    m.installPhotosPart();
    // Only the vision bit is sent; the text part isn't requested again.
    EXPECT_EQ(runner.calls, QStringList{"install 2"});

    // The counts arrive when the tab is shown.
    EXPECT_FALSE(m.hasPhotoStats());
    m.setActive(true);
    // The counts come back from the core asynchronously, so the test waits for them, for three
    // seconds at most.
    ASSERT_TRUE(QTest::qWaitFor([&] { return m.hasPhotoStats(); }, 3000));
    EXPECT_EQ(m.lookedAtText(), QStringLiteral("8 of 10 photos & videos"));
    EXPECT_EQ(m.foundText(), QStringLiteral("3 with people · 1 screenshots & documents"));
    // The runner still has the last case's parts: vision is chosen but its file isn't on disk, so
    // nothing is reading photos.
    EXPECT_EQ(m.unreadText(), QString()) << "no line without the Photos part reading";
    runner.chosen = runner.onDisk = both;
    EXPECT_EQ(m.unreadText(), QStringLiteral("4 photos not yet read by the Photos part. “Look at Photos Now” "
                                             "catches up."));
    // A new revision reads them again; a reply lacking a member hides them.
    photoAnswer = {{"ok", {{"total", 10}, {"analyzed", 8}, {"read", 10}, {"withFaces", 3}}}};
    // photoAnswer is replaced before the revision moves, because the new revision is what triggers
    // the request. The reply lacks "utility", and the counts are dropped as a whole instead of
    // showing a made-up zero.
    app->setRevision(app->revision() + 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m.hasPhotoStats(); }, 3000));
    photoAnswer = {{"ok", {{"total", 10}, {"analyzed", 10}, {"read", 10}, {"withFaces", 3}, {"utility", 0}}}};
    app->setRevision(app->revision() + 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return m.hasPhotoStats(); }, 3000));
    EXPECT_EQ(m.unreadText(), QString()) << "every photo read";
    // One request for showing the tab and one for each of the two revisions.
    EXPECT_EQ(fake::requestsOf("vision_stats").size(), 3u);

    // The switch is the scan settings' key, and follows a change made elsewhere.
    m.setVisionAuto(false);
    EXPECT_FALSE(app->scanSettings()->visionAuto());
    EXPECT_FALSE(m.visionAuto());
    QSignalSpy changed(&m, &SearchAISettingsModel::changed);
    // The change is made on the settings object, past the model, which has to pick it up and
    // announce it itself.
    app->scanSettings()->setVisionAuto(true);
    EXPECT_TRUE(m.visionAuto());
    EXPECT_FALSE(changed.isEmpty());
}

TEST_F(SearchAI, APassOfThePhotoAnalyserShowsAndStops) {
    // Every photo counted as looked at, and one more handed out whose look waits until the test
    // lets it go: the pass is under way at each check below, however soon the fake core answers
    // (an answer that comes before the pass awaits it lets the pass run on at once).
    photoAnswer = {{"ok", {{"total", 8}, {"analyzed", 8}, {"read", 8}, {"withFaces", 3}, {"utility", 1}}}};
    // Replaced before make, so that the model and the analyser meet this answer from the start.
    state().answer = [this](const json& r) -> json {
        if (r["op"] == "vision_stats") return photoAnswer;
        if (r["op"] == "vision_pending")
            return {{"ok", json::array({{{"path", "/p/a.jpg"}, {"kind", "image"}, {"key", "1:2.0"}}})}};
        return {{"ok", json::object()}};
    };
    SearchAISettingsModel& m = make();
    VisualAnalyzer* visual = &app.root().visual();
    // The look runs apart from the test's thread, hence the atomics. The flags are shared and
    // captured by value, so they stay alive even if the look outlasts this function.
    auto looking = std::make_shared<std::atomic<bool>>(false),
         letGo = std::make_shared<std::atomic<bool>>(false);
    visual->setLook([looking, letGo](const VisualAnalyzer::Pending&, bool,
                                     std::shared_ptr<GemmaImageEmbedder>) -> std::optional<json> {
        *looking = true;
        while (!*letGo) std::this_thread::sleep_for(2ms);
        return std::nullopt;
    });
    // A failed ASSERT returns early; without this guard the look would then keep looping, waiting
    // for a flag that nobody sets.
    const auto release = qScopeGuard([letGo] { *letGo = true; });
    EXPECT_FALSE(m.analyzerWorking());
    bool followed = false;
    visual->start([&] { followed = true; });
    // The pass counts as working as soon as start returns, before any photo has been handed out.
    ASSERT_TRUE(m.analyzerWorking());
    // Waiting for the look to begin makes sure that the checks below meet a pass held in the
    // middle of a photo.
    ASSERT_TRUE(QTest::qWaitFor([&] { return looking->load(); }, 10000));
    EXPECT_TRUE(m.analyzerWorking());
    EXPECT_EQ(m.analyzerProgress(), 0.0) << "processed 0 of total 0 counts against 1";
    EXPECT_EQ(m.analyzerText(), QStringLiteral("0 of ~0"));
    // The stop is sent while the look is still held. Letting go first could allow the pass to
    // finish normally and run the callback.
    m.stopPhotos();
    *letGo = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m.analyzerWorking(); }, 5000));
    // The event loop runs a little longer, so a callback that arrives late would still be caught
    // by the check below.
    QTest::qWait(50);
    EXPECT_FALSE(followed) << "Stop drops what was to follow the pass";
}

}  // namespace
}  // namespace fake
