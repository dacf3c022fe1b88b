// The optional-components installer over fake package managers in the test home's
// ~/.local/bin, the real Ilvo runner against a local hub and a fake meaning model: the work
// list, the commands and their log, skipped and failed items, the run's job and toast, the
// Ilvo poll and the Photos failure text.
#include <QDir>
#include <QSignalSpy>

#include "EmbedCatalog.h"
#include "ExtrasFakes.h"
#include "ExtrasInstaller.h"
#include "Fmt.h"
#include "HubServer.h"
#include "IlvoFixture.h"
#include "IlvoRunner.h"
#include "StateFixture.h"

namespace fake {
namespace {

using Item = ExtrasInstaller::Item;
using Kind = ExtrasInstaller::Phase::Kind;
using Phase = ExtrasInstaller::Phase;

// Runs the app's own installer with everything around it replaced: tools come from `folder`, the
// Photos part from `meaning` and, after serveIlvo(), the Ilvo files from `server`. Tests tick
// items with select(), call start() on the installer and wait with runEnds() before they read
// phases, log, job and toast.
class ExtrasInstallerTest : public StateTest {
  protected:
    void SetUp() override {
        StateTest::SetUp();
        // A model downloaded by an earlier test would otherwise count as installed and drop out of
        // the work list.
        QDir(QDir::homePath() + QStringLiteral("/.cache/huggingface")).removeRecursively();
        // Made before start(), so the app finds only the emptied folder from its first tool lookup
        // on, and no tool of the machine.
        folder = std::make_unique<ToolFolder>();
        meaning = std::make_shared<FakeMeaningModel>();
        start();
        extras().setMeaningModel(meaning);
    }
    void TearDown() override {
        // The app goes first, while its tool folder and hub still exist. Resetting `folder`
        // afterwards gives the lookup its normal folders back.
        StateTest::TearDown();
        folder.reset();
        server.reset();
    }

    ExtrasInstaller& extras() { return app.root().extras(); }
    IlvoRunner& ilvo() { return app.root().ilvo(); }
    // Ticks exactly `items`.
    void select(std::initializer_list<Item> items) {
        // Three items are ticked by default, so without this pass a test of the tools would also
        // run Ilvo and Photos.
        for (Item i : ExtrasInstaller::items()) extras().setSelected(i, false);
        for (Item i : items) extras().setSelected(i, true);
    }
    // Keeps the event loop turning until the run is over and gives false on a timeout. It is true
    // at once when nothing runs, so it does not prove that a run took place.
    bool runEnds(int ms = 20000) {
        return QTest::qWaitFor([&] { return !extras().running(); }, ms);
    }
    // The last finished job of the installer.
    std::optional<Activity::Job> job() {
        // Matched by title, which passes over the jobs of other parts of the app. The result is
        // empty while no run has finished.
        for (const Activity::Job& j : app->activity()->recent())
            if (j.title == QStringLiteral("Downloading optional components")) return j;
        return std::nullopt;
    }
    // Call it before the installer's start(): it points the runner's download at the local hub,
    // and only then do the requests stay on this machine.
    void serveIlvo() {
        const QString served = dir + QStringLiteral("/served");
        IlvoFixture().write(served.toStdString());
        server = std::make_unique<HubServer>(served);
        ilvo().download().hub = server->address();
    }

    std::unique_ptr<ToolFolder> folder;
    // Shared with the installer, so a test can change `failWith` or `towers` between runs and read
    // `installs` afterwards.
    std::shared_ptr<FakeMeaningModel> meaning;
    std::unique_ptr<HubServer> server;
};

TEST_F(ExtrasInstallerTest, StartsWithTheDefaultSelectionAndNothingRun) {
    EXPECT_EQ(extras().selected(), (QSet<Item>{Item::tools, Item::ilvo, Item::photos}));
    for (Item i : ExtrasInstaller::items()) EXPECT_FALSE(extras().hasPhase(i));
    EXPECT_TRUE(extras().log().isEmpty());
    EXPECT_FALSE(extras().running());
    EXPECT_EQ(extras().activity(), app->activity());
    // Nothing is installed here, so the list is exactly the ticked items; docs and ghostscript are
    // missing too but not ticked.
    EXPECT_EQ(extras().workList(), (QList<Item>{Item::tools, Item::ilvo, Item::photos}));
    EXPECT_EQ(ExtrasInstaller::title(Item::photos), QStringLiteral("Photos part of the meaning model"));
    for (Item i : ExtrasInstaller::items())
        EXPECT_EQ(ExtrasInstaller::fromRaw(ExtrasInstaller::rawValue(i)), i);
}

TEST_F(ExtrasInstallerTest, BrewGetsOnlyTheMissingFormulaeAndTheLogHoldsItsMergedOutput) {
    folder->manager(QStringLiteral("brew"));
    folder->present({ExtrasInstaller::tools()[1]});  // JPEG XL is there
    folder->present(ExtrasInstaller::docTools());
    // The fake brew records its call and then waits for this file to go, which keeps the first
    // item at work while the state in the middle of a run is checked.
    ToolFolder::touch("fake-hold");
    select({Item::tools, Item::ghostscript});
    QSignalSpy toast(app.get(), &AppState::toastChanged);
    extras().start(*app->notices(), *app->permissions());
    // No event loop has turned since start(), so the phases and the job must already be set when
    // it returns.
    EXPECT_TRUE(extras().running());
    EXPECT_EQ(extras().phase(Item::tools), Phase::working());
    EXPECT_EQ(extras().phase(Item::ghostscript), Phase::waiting());
    EXPECT_FALSE(extras().hasPhase(Item::docs));
    ASSERT_EQ(app->activity()->running().size(), 1);
    const Activity::Job running = app->activity()->running().first();
    EXPECT_EQ(running.title, QStringLiteral("Downloading optional components"));
    EXPECT_EQ(running.icon, QStringLiteral("arrow.down.circle"));
    EXPECT_EQ(running.detail, QStringLiteral("Command-line tools"));
    // The first brew ends its wait loop now, and the one for ghostscript never enters it.
    QFile::remove(ToolFolder::home("fake-hold"));
    ASSERT_TRUE(runEnds());

    // One command for each item, in the order of the list. JPEG XL is present, so its formula is
    // left out of the first command.
    EXPECT_EQ(ToolFolder::calls(), (QStringList{QStringLiteral("brew install --quiet ffmpeg webp"),
                                                QStringLiteral("brew install --quiet ghostscript")}));
    // One line for each of the two calls. The fake sorts the variables and turns each line break
    // into a space, hence the space at the end.
    EXPECT_EQ(
        ToolFolder::envs(),
        QStringList(2,
                    QStringLiteral(
                        "HOMEBREW_NO_AUTO_UPDATE=1 HOMEBREW_NO_ENV_HINTS=1 HOMEBREW_NO_INSTALL_CLEANUP=1 ")));
    // Both streams land in one text in the order they were written. The fake ends with "==> Done"
    // without a line break, so the installer has to add it; otherwise the next "$ brew" would
    // continue that line.
    const QString output = QStringLiteral("==> Installing\nwarning: from the error stream\n==> Done\n");
    EXPECT_EQ(extras().log(), QStringLiteral("$ brew install --quiet ffmpeg webp\n") + output +
                                  QStringLiteral("$ brew install --quiet ghostscript\n") + output);
    EXPECT_EQ(extras().phase(Item::tools), Phase::done());
    EXPECT_EQ(extras().phase(Item::ghostscript), Phase::done());
    EXPECT_TRUE(extras().installed(Item::tools));
    ASSERT_TRUE(job());
    EXPECT_EQ(job()->state, Activity::State::done);
    EXPECT_EQ(job()->detail, QStringLiteral("All set"));
    EXPECT_EQ(app->toastText(), QStringLiteral("Optional components installed"));
    EXPECT_EQ(toast.size(), 1);

    // Installed now: a second start finds nothing to do and changes nothing.
    const QString log = extras().log();
    // With an empty work list start() returns before it touches anything: the old log stays, and
    // no job or toast is added.
    extras().start(*app->notices(), *app->permissions());
    EXPECT_FALSE(extras().running());
    EXPECT_EQ(ToolFolder::calls().size(), 2);
    EXPECT_EQ(extras().log(), log);
    EXPECT_EQ(app->activity()->recent().size(), 1);
    EXPECT_EQ(toast.size(), 1);
}

TEST_F(ExtrasInstallerTest, WithoutBrewPackageKitGetsTheDebianNames) {
    folder->manager(QStringLiteral("pkcon"));
    select({Item::docs, Item::ghostscript});
    extras().start(*app->notices(), *app->permissions());
    ASSERT_TRUE(runEnds());
    // The package is called 7zip here and sevenzip for brew, so the names depend on the manager
    // that was found.
    EXPECT_EQ(ToolFolder::calls(), (QStringList{QStringLiteral("pkcon -y install qpdf zstd 7zip"),
                                                QStringLiteral("pkcon -y install ghostscript")}));
    // The fake writes an empty line for a call without such variables, and envs() drops empty
    // lines.
    EXPECT_EQ(ToolFolder::envs(), (QStringList{}));  // no HOMEBREW_ settings
    EXPECT_TRUE(
        extras().log().startsWith(QStringLiteral("$ pkcon -y install qpdf zstd 7zip\n==> Installing\n")));
    EXPECT_TRUE(extras().log().contains(QStringLiteral("$ pkcon -y install ghostscript\n")));
    EXPECT_EQ(extras().phase(Item::docs), Phase::done());
    EXPECT_EQ(extras().phase(Item::ghostscript), Phase::done());

    // Brew, once it is there, comes first.
    folder->manager(QStringLiteral("brew"));
    // pkcon is still in the folder, so this is a choice between two managers and not the only one
    // left.
    ASSERT_TRUE(ExtrasInstaller::packageManager());
    EXPECT_EQ(ExtrasInstaller::packageManager()->kind, ExtrasInstaller::PackageManager::Kind::brew);
}

TEST_F(ExtrasInstallerTest, WithoutAPackageManagerTheToolItemsAreSkippedNotFailed) {
    select({Item::tools, Item::docs, Item::ghostscript});
    extras().start(*app->notices(), *app->permissions());
    ASSERT_TRUE(runEnds());
    // The tools item names what is missing, while the other two have a shorter reason.
    EXPECT_EQ(extras().phase(Item::tools),
              Phase::skipped(QStringLiteral("ffmpeg, JPEG XL and WebP: run the install command")));
    EXPECT_EQ(extras().phase(Item::docs), Phase::skipped(QStringLiteral("Needs the install command")));
    EXPECT_EQ(extras().phase(Item::ghostscript), Phase::skipped(QStringLiteral("Needs the install command")));
    // The log holds commands and their output, and none was started.
    EXPECT_TRUE(extras().log().isEmpty());
    ASSERT_TRUE(job());
    // A skipped item does not count as a failure, so the job and the toast read as after a full
    // success.
    EXPECT_EQ(job()->state, Activity::State::done);
    EXPECT_EQ(job()->detail, QStringLiteral("All set"));
    EXPECT_EQ(app->toastText(), QStringLiteral("Optional components installed"));
}

TEST_F(ExtrasInstallerTest, FailuresAreReportedAndTheRunGoesOn) {
    folder->manager(QStringLiteral("brew"));
    ToolFolder::touch("fake-fail");
    select({Item::tools, Item::docs});
    extras().start(*app->notices(), *app->permissions());
    ASSERT_TRUE(runEnds());
    // The fake records a call before it looks for fake-fail, so failed commands are counted too.
    EXPECT_EQ(ToolFolder::calls().size(), 2);  // the documents tools were still tried
    EXPECT_EQ(extras().phase(Item::tools),
              Phase::failed(QStringLiteral("brew install failed. See the log.")));
    EXPECT_EQ(extras().phase(Item::docs), Phase::failed(QStringLiteral("brew install failed. See the log.")));
    EXPECT_TRUE(extras().log().contains(QStringLiteral("Error: no such package\n")));
    ASSERT_TRUE(job());
    // One failed item is enough for the whole job to end as failed, though the run goes through
    // the list to its end.
    EXPECT_EQ(job()->state, Activity::State::failed);
    EXPECT_EQ(job()->detail, QStringLiteral("Some downloads failed"));
    EXPECT_EQ(app->toastText(), QStringLiteral("Some downloads failed. See Settings › Downloads."));
    // Still missing and still ticked: offered again.
    EXPECT_EQ(extras().workList(), (QList<Item>{Item::tools, Item::docs}));

    // A manager that cannot be started: its reason is in the log.
    folder->script(QStringLiteral("brew"));
    // With this file gone, the failure below can only come from brew not starting.
    QFile::remove(ToolFolder::home("fake-fail"));
    // The script() call above made the file executable; this text names an interpreter that does
    // not exist, so the system refuses to run it.
    TestEnv::writeFile(folder->bin + QStringLiteral("/brew"), "#!/nonexistent/shell\n");
    select({Item::ghostscript});
    extras().start(*app->notices(), *app->permissions());
    // Checked before the event loop turns: start() itself empties the log of the run before.
    EXPECT_FALSE(extras().log().contains(QStringLiteral("Error: no such package")));  // emptied first
    ASSERT_TRUE(runEnds());
    EXPECT_EQ(extras().phase(Item::ghostscript),
              Phase::failed(QStringLiteral("brew install failed. See the log.")));
    const QStringList lines = extras().log().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Just the command and the reason it could not start. The wording of the reason comes from
    // outside the installer, so only its presence is checked.
    ASSERT_EQ(lines.size(), 2) << extras().log().toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("$ brew install --quiet ghostscript"));
    EXPECT_FALSE(lines[1].isEmpty());
}

TEST_F(ExtrasInstallerTest, AnItemWhoseToolsTurnedUpMeanwhileIsDoneWithoutACommand) {
    // A `brew install` that names no formula fails: an installed item would be reported failed.
    folder->manager(QStringLiteral("brew"));
    // The fake also makes the executables listed here, so the first command brings qpdf, zstd and
    // 7zz along with its own three tools.
    ToolFolder::touch("fake-also", "qpdf zstd sevenzip");  // the first install brings these too
    select({Item::tools, Item::docs});
    extras().start(*app->notices(), *app->permissions());
    ASSERT_TRUE(runEnds());
    // docs was missing when the run began and so was on the work list. What it lacks is looked up
    // again at its turn, and by then nothing is left to install.
    EXPECT_EQ(ToolFolder::calls(), QStringList{QStringLiteral("brew install --quiet ffmpeg jpeg-xl webp")});
    EXPECT_EQ(extras().phase(Item::docs), Phase::done());
    EXPECT_FALSE(extras().log().contains(QStringLiteral("qpdf")));
}

TEST_F(ExtrasInstallerTest, OnlySelectedMissingItemsRunAndASecondStartIsIgnored) {
    folder->manager(QStringLiteral("brew"));
    folder->present(ExtrasInstaller::docTools());
    ToolFolder::touch("fake-hold");
    // docs is installed, ghostscript is missing but not ticked.
    select({Item::tools, Item::docs});
    // A tick alone is not enough: docs is ticked but installed, so it stays out.
    EXPECT_EQ(extras().workList(), QList<Item>{Item::tools});
    extras().start(*app->notices(), *app->permissions());
    // The fake writes its call before it starts to wait, so one recorded call means that brew is
    // running and held.
    ASSERT_TRUE(QTest::qWaitFor([&] { return ToolFolder::calls().size() == 1; }, 10000));
    EXPECT_EQ(extras().phase(Item::tools), Phase::working());
    EXPECT_EQ(app->activity()->running().first().detail, QStringLiteral("Command-line tools"));
    // The work list is fixed when the run starts. This tick changes the selection but adds nothing
    // to the run, and the second start() does not queue another.
    extras().setSelected(Item::ghostscript, true);
    extras().start(*app->notices(), *app->permissions());  // ignored while running
    QFile::remove(ToolFolder::home("fake-hold"));
    ASSERT_TRUE(runEnds());
    EXPECT_EQ(ToolFolder::calls(), QStringList{QStringLiteral("brew install --quiet ffmpeg jpeg-xl webp")});
    EXPECT_FALSE(extras().hasPhase(Item::docs));
    EXPECT_FALSE(extras().hasPhase(Item::ghostscript));
    // A second run would have left a second job.
    EXPECT_EQ(app->activity()->recent().size(), 1);
}

TEST_F(ExtrasInstallerTest, ToolsCountInEveryFolderTheLookupSearches) {
    // Debian puts the tools in /usr/bin, which the lookup searches (sh is there on every system).
    Tools::overrideFolders(std::nullopt);
    // The second field is the name of the executable, the only one this check fills in.
    EXPECT_TRUE(ExtrasInstaller::toolInstalled({{}, QStringLiteral("sh"), {}, {}, {}}));
    EXPECT_FALSE(ExtrasInstaller::toolInstalled({{}, QStringLiteral("no-such-tool-here"), {}, {}, {}}));
    // Back to the test's folder, so a gs installed on the machine cannot spoil the next check.
    Tools::overrideFolders(QStringList{folder->bin});
    EXPECT_FALSE(ExtrasInstaller::toolInstalled(ExtrasInstaller::ghostscript()));
    folder->script(QStringLiteral("gs"));
    EXPECT_TRUE(ExtrasInstaller::toolInstalled(ExtrasInstaller::ghostscript()));
    // The lookup is made afresh each time: the new file counts without a run or a refresh.
    EXPECT_TRUE(extras().installed(Item::ghostscript));
}

TEST_F(ExtrasInstallerTest, SizesOfTheItems) {
    EXPECT_EQ(extras().size(Item::tools), QStringLiteral("≈ 200 MB"));
    EXPECT_EQ(extras().size(Item::docs), QStringLiteral("≈ 15 MB"));
    EXPECT_EQ(extras().size(Item::ghostscript), QStringLiteral("≈ 60 MB"));
    // The Photos part keeps its own size, the one the other screens show; the text tower it
    // needs first is given apart while that is missing.
    EXPECT_EQ(extras().size(Item::photos), QStringLiteral("≈ 335.5 MB"));
    EXPECT_EQ(extras().textPartBytes(), std::optional<qint64>(661'000'000));
    meaning->towers = GemmaTower::text;
    EXPECT_EQ(extras().size(Item::photos), QStringLiteral("≈ 335.5 MB"));
    // With the text tower in place there is nothing more to fetch first, so no number is given.
    EXPECT_EQ(extras().textPartBytes(), std::nullopt);
    // The catalogue's size of the chosen Ilvo model; "size varies" for one it does not know.
    EXPECT_FALSE(extras().size(Item::ilvo).isEmpty());
    EXPECT_NE(extras().size(Item::ilvo), QStringLiteral("size varies"));
    // The chosen model is read from the store at each call, so the size follows the setting
    // without a restart.
    store().set(QStringLiteral("ilvoModel"), QStringLiteral("someone/elses-model"));
    EXPECT_EQ(extras().size(Item::ilvo), QStringLiteral("size varies"));

    // The installer's own runner: the "8bit" variant's downloads, nothing installed.
    extras().setMeaningModel(nullptr);
    // Asks the app's runner which variant is chosen, so the expected sizes come from the catalogue
    // and not from numbers written here.
    const auto v = EmbedCatalog::variant(app.root().embed().variantID());
    ASSERT_TRUE(v);
    EXPECT_EQ(extras().size(Item::photos),
              QStringLiteral("≈ ") + Fmt::bytes(v->bytes.at(QStringLiteral("vision"))));
    EXPECT_EQ(extras().textPartBytes(), std::optional<qint64>(v->bytes.at(QStringLiteral("text"))));
    EXPECT_FALSE(extras().installed(Item::photos));
}

TEST_F(ExtrasInstallerTest, ThePhotosPartDownloadsTheVisionTowerOrSaysWhyNot) {
    select({Item::photos});
    meaning->failWith = QStringLiteral("Download failed (404) for model.vision.safetensors");
    extras().start(*app->notices(), *app->permissions());
    ASSERT_TRUE(runEnds());
    // The installer asks for the vision tower alone, even though the text tower is missing too;
    // bringing that along is left to the model's own install.
    EXPECT_EQ(meaning->installs, QList<GemmaTowers>{GemmaTowers(GemmaTower::vision)});
    EXPECT_EQ(extras().phase(Item::photos),
              Phase::failed(QStringLiteral("The Photos part didn't download. See Settings › Search & AI.")));
    // The item shows a fixed sentence, and the runner's exact reason goes into the log.
    EXPECT_EQ(extras().log(), QStringLiteral("Download failed (404) for model.vision.safetensors\n"));
    EXPECT_EQ(app->toastText(), QStringLiteral("Some downloads failed. See Settings › Downloads."));

    meaning->failWith.reset();
    // Photos is still ticked and still missing, so a plain second start() tries it again.
    extras().start(*app->notices(), *app->permissions());
    ASSERT_TRUE(runEnds());
    EXPECT_EQ(extras().phase(Item::photos), Phase::done());
    EXPECT_TRUE(extras().installed(Item::photos));
    // The new run emptied the log of the failed one, and a successful download adds no line.
    EXPECT_TRUE(extras().log().isEmpty());
}

TEST_F(ExtrasInstallerTest, TheIlvoItemWaitsForTheRunnersInstallAndTakesItsLog) {
    serveIlvo();
    // The hub keeps this file back until release(), which holds the install in the middle of its
    // download.
    server->hold = QStringLiteral("model.safetensors");
    select({Item::ilvo});
    extras().start(*app->notices(), *app->permissions());
    ASSERT_TRUE(QTest::qWaitFor([&] { return server->holding(); }, 10000));
    QTest::qWait(700);  // past a poll or two
    EXPECT_EQ(ilvo().state().kind, IlvoRunner::Kind::installing);
    EXPECT_EQ(extras().phase(Item::ilvo), Phase::working());
    // The item must not end on its own while the runner is still installing, since the run waits
    // for the runner's result.
    EXPECT_TRUE(extras().running());
    server->release();
    ASSERT_TRUE(runEnds());
    EXPECT_EQ(extras().phase(Item::ilvo), Phase::done());
    EXPECT_TRUE(ilvo().installed());
    // The whole log must equal the runner's, so its lines are neither doubled by the polls nor
    // mixed with others.
    EXPECT_EQ(extras().log(), ilvo().installLog());
    EXPECT_TRUE(extras().log().startsWith(QStringLiteral("Downloading model.safetensors…\n")));
    EXPECT_EQ(app->toastText(), QStringLiteral("Optional components installed"));
}

TEST_F(ExtrasInstallerTest, AnIlvoInstallThatFailsOrNeverStartsFailsTheItem) {
    serveIlvo();
    // The hub answers 404 for this file, so the install starts and then breaks off.
    server->missing = {QStringLiteral("tokenizer/tokenizer.json")};
    select({Item::ilvo});
    extras().start(*app->notices(), *app->permissions());
    ASSERT_TRUE(runEnds());
    EXPECT_EQ(extras().phase(Item::ilvo), Phase::failed(QStringLiteral("Ilvo didn't install. See the log.")));
    // The runner's log, which ends with why it stopped, once.
    EXPECT_EQ(extras().log(), ilvo().installLog());
    EXPECT_TRUE(extras().log().endsWith(QStringLiteral("…\nDownload failed (404) for tokenizer.json\n")))
        << extras().log().toStdString();

    // A chosen id the runner refuses: it starts nothing and the item fails at once.
    store().set(QStringLiteral("ilvoModel"), QStringLiteral("not an id"));
    // Ilvo is still ticked and not installed, so it is on the work list again, now with the id
    // that cannot be used.
    extras().start(*app->notices(), *app->permissions());
    ASSERT_TRUE(runEnds());
    EXPECT_EQ(extras().phase(Item::ilvo), Phase::failed(QStringLiteral("Ilvo didn't install. See the log.")));
    // Nothing was downloaded this time, yet the runner's reason still reaches the log.
    EXPECT_TRUE(extras().log().endsWith(QStringLiteral("Use a Hugging Face name like org/model\n")));
}

// An installer built without the runners: their items are never installed, have no known
// size and fail when run, and the run still ends with its toast.
TEST_F(ExtrasInstallerTest, WithoutTheRunnersTheirItemsFail) {
    ExtrasInstaller bare(nullptr, nullptr);
    EXPECT_FALSE(bare.installed(Item::ilvo));
    EXPECT_FALSE(bare.installed(Item::photos));
    EXPECT_EQ(bare.size(Item::ilvo), QStringLiteral("size varies"));
    // Without a runner to name a variant, the size is that of the first one in the catalogue.
    const auto v = EmbedCatalog::all().front();
    EXPECT_EQ(bare.size(Item::photos),
              QStringLiteral("≈ ") + Fmt::bytes(v.bytes.at(QStringLiteral("vision"))));
    // Sets every item, ticked or not, because select() works on the app's installer and not on
    // `bare`.
    for (Item i : ExtrasInstaller::items()) bare.setSelected(i, i == Item::ilvo || i == Item::photos);
    EXPECT_EQ(bare.workList(), (QList<Item>{Item::ilvo, Item::photos}));
    bare.start(*app->notices(), *app->permissions());
    // runEnds() watches the app's installer too, so this one needs a wait of its own.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !bare.running(); }, 10000));
    EXPECT_EQ(bare.phase(Item::ilvo), Phase::failed(QStringLiteral("Ilvo didn't install. See the log.")));
    EXPECT_EQ(bare.phase(Item::photos),
              Phase::failed(QStringLiteral("The Photos part didn't download. See Settings › Search & AI.")));
    // The toast shows up in the app because start() was given the app's notices.
    EXPECT_EQ(app->toastText(), QStringLiteral("Some downloads failed. See Settings › Downloads."));
}

}  // namespace
}  // namespace fake
