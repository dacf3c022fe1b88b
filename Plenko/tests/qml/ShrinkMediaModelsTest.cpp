// The shrink pages' models without their views: the presets as the tools come and go, Add
// Biggest against the fake core, the quality field's arithmetic, the job table's derived
// values, comparison branches, launch switches, cells and footer, and the media settings form
// over fake tool folders.
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSemaphore>
#include <QSignalSpy>

#include "FileSize.h"
#include "ImageEncoder.h"
#include "MediaKind.h"
#include "MediaSettingsForm.h"
#include "QualityScale.h"
#include "ShrinkMediaPage.h"
#include "ShrinkOutputModel.h"
#include "ShrinkPageFixture.h"
#include "ShrinkQueueModel.h"

namespace fake {
namespace {

using Preset = ShrinkMediaPage::Preset;
using Role = ShrinkQueueModel::Role;

// Drives the static apply and preset functions and the page object over one settings object. The
// preset is not stored by name: it is worked out from the stored values and the tools present, so
// its title can change with no setting written.
TEST_F(ShrinkPageTest, PresetsReadBackAsTheToolsComeAndGo) {
    tools({});
    start();
    MediaSettings& s = app.root().mediaSettings();
    ShrinkMediaPage page;
    page.setNotices(app->notices());
    page.setSettings(&s);
    page.setEngine(media());
    struct Case {
        Preset preset;
        MediaSettings::AudioFormat audioWithout, audioWith;
    };
    using A = MediaSettings::AudioFormat;
    // Only Most Compatible depends on the tools: its audio format is AAC without ffmpeg and MP3
    // with it. The other two rows hold the same format in both columns, FLAC and AAC, which shows
    // that ffmpeg makes no difference to them.
    for (const Case& c : {Case{Preset::bestQuality, A::flac, A::flac}, Case{Preset::smaller, A::aac, A::aac},
                          Case{Preset::mostCompatible, A::aac, A::mp3}}) {
        SCOPED_TRACE(ShrinkMediaPage::name(c.preset).toStdString());
        // The folder is changed before the preset is applied, so applying and reading back see the
        // same tools. What happens when the tools change between the two is checked separately
        // after the loop.
        for (bool ffmpeg : {false, true}) {
            tools(ffmpeg ? QStringList{QStringLiteral("ffmpeg")} : QStringList{});
            ShrinkMediaPage::apply(s, c.preset);
            EXPECT_EQ(s.values().audioFormat, ffmpeg ? c.audioWith : c.audioWithout);
            EXPECT_EQ(ShrinkMediaPage::preset(s), c.preset);
            EXPECT_EQ(page.presetTitle(), ShrinkMediaPage::name(c.preset));
        }
    }
    // Most Compatible without ffmpeg stores AAC; once ffmpeg appears that reads "Custom", and
    // choosing it again stores MP3.
    tools({});
    page.applyPreset(int(Preset::mostCompatible));
    EXPECT_EQ(s.values().audioFormat, A::aac);
    // Nothing is written between the two title checks. The stored format is still AAC, but with
    // ffmpeg present Most Compatible now means MP3, so the stored values match no preset any more.
    tools({QStringLiteral("ffmpeg")});
    EXPECT_EQ(page.presetTitle(), QStringLiteral("Custom"));
    page.applyPreset(int(Preset::mostCompatible));
    EXPECT_EQ(s.values().audioFormat, A::mp3);
    EXPECT_EQ(page.presetTitle(), QStringLiteral("Most Compatible"));

    // Qualities, bitrate and output never count; the four common values and sizes do.
    page.applyPreset(int(Preset::smaller));
    // These four writes pile up on one applied preset. If any of them took part in the comparison,
    // the title below would read "Custom" instead of "Smaller".
    s.setQuality(0.31);
    s.setVideoQuality(0.9);
    s.setBitrate(1234);
    s.setOutput(ShrinkOutput::replace);
    EXPECT_EQ(page.presetTitle(), QStringLiteral("Smaller"));
    // Each entry moves exactly one value away from what Smaller stores. The lambdas hold the
    // settings by reference and run only when called in the loop, not while the array is built.
    const std::function<void()> breakers[] = {[&] { s.setMaxSide(2560); }, [&] { s.setMaxFPS(30); },
                                              [&] { s.setAudio(MediaSettings::Audio::k128); },
                                              [&] { s.setRate(MediaSettings::RateControl::vbr); },
                                              [&] { s.setSpeed(MediaSettings::EncodeSpeed::fast); }};
    for (const auto& breakIt : breakers) {
        // Smaller is put back before each change, so "Custom" can come only from the one value
        // that follows. Without this the first change would keep the title at "Custom" and the
        // other four checks would pass whatever they did.
        page.applyPreset(int(Preset::smaller));
        breakIt();
        EXPECT_EQ(page.presetTitle(), QStringLiteral("Custom"));
    }
    // The output was set to replace before the loop, and five presets have been applied since, so
    // this covers every one of those calls.
    EXPECT_EQ(s.output(), ShrinkOutput::replace) << "presets leave the output alone";
}

// Follows one add from the menu row to the request, the queued job and the toast. The fake core's
// answer is held back by a semaphore, and the test changes the reply between queries through
// variables the answer function holds by reference.
TEST_F(ShrinkPageTest, AddBiggestAsksTheIndexAndToastsOnlyWhenNothingCameBack) {
    tools({});
    const QString big = file(QStringLiteral("big.mov"), 10);
    bool fail = false;
    // The record is given no size here; the 4096 expected further down comes from the fixture's
    // record, while the file itself was asked for with 10. The two differ, so the job's size shows
    // which source was used.
    json rows = json::array({fileRecord(1, big.toStdString(), "big.mov")});
    // Each query waits for the test to let it answer, so that an add is still running where the
    // test looks at it (a core that answers at once ends it before addBiggest returns).
    QSemaphore answers;
    state().answer = [&](const json& r) -> json {
        // Other requests are answered before the semaphore is touched. A queued job sends some of
        // its own, and if they took permits, the next files query could be left without the one
        // meant for it.
        if (r["op"] != "files") return {{"ok", json::object()}};
        // The wait is bounded, so a query the test never releases ends with an error reply instead
        // of blocking its thread for good.
        if (!answers.tryAcquire(1, 60000)) return {{"error", "the test let no answer through"}};
        if (fail) return {{"error", "no index is open"}};
        return {{"ok", {{"total", rows.size()}, {"rows", rows}}}};
    };
    start();
    ShrinkMediaPage page;
    page.setNotices(app->notices());
    page.setSettings(&app.root().mediaSettings());
    page.setEngine(media());
    // Lets exactly one query answer, then runs the event loop until the page reports that no add
    // is under way. Call it once for each query: a spare permit would let the next one answer at
    // once, and the check of adding() right after addBiggest would become a race.
    const auto answered = [&] {
        answers.release();
        return QTest::qWaitFor([&] { return page.adding().isEmpty(); }, 30000);
    };
    ASSERT_EQ(page.addBiggestItems().size(), 5);
    EXPECT_EQ(page.addBiggestItems()[3].toString(), QStringLiteral("Videos over 1 GB"));

    page.addBiggest(3);
    // Read while the answer is still held back, so the add cannot have ended yet. The text is the
    // same as the menu row's, which is what tells the view which add is running.
    EXPECT_EQ(page.adding(), QStringLiteral("Videos over 1 GB"));
    // This call must be dropped, not put off until later. A second query would show up as a second
    // entry in the requests read below, where exactly one is expected.
    page.addBiggest(0);  // the menu is disabled while an add runs
    ASSERT_TRUE(answered());
    // Read under the fake's lock: the job the add queued sends requests of its own meanwhile.
    const std::vector<json> sent = requestsOf("files");
    ASSERT_EQ(sent.size(), 1u);
    // The whole object is compared, so an extra or missing member fails too. Sizes are decimal:
    // "over 1 GB" becomes 1000000000 bytes, not 1073741824.
    EXPECT_EQ(sent[0], (json{{"op", "files"},
                             {"kind", "video"},
                             {"minSize", 1000000000},
                             {"limit", 200},
                             {"sort", "size"},
                             {"projects", false}}));
    ASSERT_EQ(media()->jobs().size(), 1);
    EXPECT_EQ(media()->jobs()[0].path, big);
    EXPECT_EQ(media()->jobs()[0].size, 4096) << "the size on disk from the index";
    EXPECT_FALSE(app->hasToast());

    // The same again: nothing new, and no toast since the index answered rows.
    page.addBiggest(3);
    // The index returns the same row, whose path is already in the queue, so the count stays at 1.
    // The toast here depends on the rows received, not on the jobs added.
    ASSERT_TRUE(answered());
    EXPECT_EQ(media()->jobs().size(), 1);
    EXPECT_FALSE(app->hasToast());

    // The answer function reads this variable when a query arrives, so the next reply is empty.
    // Changing it here is sound only because answered() has just waited for the previous add to
    // end.
    rows = json::array();
    page.addBiggest(4);
    EXPECT_EQ(page.adding(), QStringLiteral("Audio Files over 20 MB"));
    ASSERT_TRUE(answered());
    EXPECT_EQ(app->toastText(), QStringLiteral("No audio files over 20 MB in the index"));

    app->clearToast();
    // From here the core replies with an error. The add must still end and clear adding(), or
    // answered() would time out; beyond that the failure stays silent, with neither the toast for
    // an empty result nor an app error.
    fail = true;
    page.addBiggest(0);
    EXPECT_EQ(page.adding(), QStringLiteral("Photos over 2 MB"));
    ASSERT_TRUE(answered());
    EXPECT_FALSE(app->hasToast());
    EXPECT_FALSE(app->hasError());
}

// A typed percentage is clamped to 1 to 100 and divided by 100, so -3 gives 0.01 and 250 gives
// 1.0. If it equals the percentage already shown, nothing is to be written.
TEST(QualityScale, ClampsRoundsAndIgnoresTheShownNumber) {
    struct Case {
        int typed;
        double current;
        std::optional<double> written;
    };
    // The empty results protect precision. A stored 0.333 is shown as 33, so confirming 33 must
    // not turn it into 0.33; likewise 0.996 is shown as 100 and must not become 1.0.
    for (const Case& c : {Case{0, 0.5, 0.01}, Case{-3, 0.5, 0.01}, Case{250, 0.5, 1.0}, Case{72, 0.5, 0.72},
                          Case{50, 0.5, std::nullopt}, Case{33, 0.333, std::nullopt},
                          Case{1, 0.01, std::nullopt}, Case{100, 0.996, std::nullopt}}) {
        SCOPED_TRACE(c.typed);
        const std::optional<double> w = QualityScale::typed(c.typed, c.current);
        // This must be an ASSERT: the comparison below reads both optionals after testing only
        // one, which holds only when they are known to be both set or both empty.
        ASSERT_EQ(w.has_value(), c.written.has_value());
        if (w) {
            EXPECT_DOUBLE_EQ(*w, *c.written);
        }
    }
    // The percentage is rounded, not cut off: 0.333 gives 33.3 and so 33, while 0.005 gives 0.5
    // and so 1.
    EXPECT_EQ(QualityScale::percent(0.333), 33);
    EXPECT_EQ(QualityScale::percent(0.005), 1) << "half-way away from zero";
    EXPECT_EQ(QualityScale::percent(1.0), 100);
}

// Takes one queue of two photo library items, a picture, a video and a sound file through
// selection, comparison and the start confirmation. The engine never runs here: finished jobs are
// local copies with their state set by hand.
TEST_F(ShrinkPageTest, QueueDerivedValuesAndComparison) {
    tools({QStringLiteral("ffmpeg")});
    start();
    // Setting the fake library's status is not enough by itself; the app's permissions take it
    // over on refreshPhotos(). The same pair of steps comes back near the end, when access is
    // denied.
    library.status = PhotosAccess::authorized;
    app->permissions()->refreshPhotos();
    ShrinkQueueModel queue;
    queue.setAppState(app.get());
    queue.setEngine(media());
    queue.setCanCompare(true);
    const QString a = file(QStringLiteral("a.jpg")), clip = file(QStringLiteral("clip.mov")),
                  song = file(QStringLiteral("song.wav"));
    const QString photo =
        photoPath(QStringLiteral("0A1B2C3D-0000-4000-8000-00000000000A"), QStringLiteral("jpg"));
    const QString film =
        photoPath(QStringLiteral("0A1B2C3D-0000-4000-8000-00000000000B"), QStringLiteral("mov"));
    media()->add({{a, 1000}, {clip, 1000}, {song, 1000}, {photo, 10}, {film, 10}});
    ASSERT_EQ(queue.rowCount(), 5);
    // Only the two items from the photo library count, out of five pending jobs. The
    // confirmation's title uses this number, so it says 2 items and not 5.
    EXPECT_EQ(queue.pendingPhotos(), 2);
    EXPECT_EQ(queue.confirmTitle(), QStringLiteral("Replace 2 items in your photo library?"));
    EXPECT_FALSE(queue.compareEnabled()) << "nothing selected";

    // Audio is never comparable; a video is a video; the comparison of a pending job is a preview.
    queue.setSelection({song});
    EXPECT_FALSE(queue.compareEnabled());
    EXPECT_TRUE(queue.removeShown());
    // The sound file is named first in the selection, yet the focused job is the video.
    // compareFocused() opens that same job, so the button and the comparison agree on which one is
    // meant.
    queue.setSelection({song, clip});
    ASSERT_TRUE(queue.focusedJob());
    EXPECT_EQ(queue.focusedJob()->path, clip);
    queue.compareFocused();
    ASSERT_TRUE(queue.compare());
    EXPECT_EQ(queue.compare()->original, clip);
    EXPECT_FALSE(queue.compare()->result);
    EXPECT_TRUE(queue.compare()->isVideo);
    EXPECT_EQ(queue.compare()->originalLabel, QStringLiteral("Before"));
    // The id is copied out because closing ends the comparison it is read from. The job is the
    // same both times, so the id cannot be derived from the path.
    const QUuid first = queue.compare()->id;
    queue.closeCompare();
    queue.compareFocused();
    EXPECT_NE(queue.compare()->id, first) << "every opening is a fresh comparison";
    queue.closeCompare();

    // Done: against where the original is now; gone: a toast; a done Photos item: Quick Look.
    ShrinkEngine::Job done = media()->jobs()[0];
    // A copy of the engine's job is changed, so the queue itself still holds it as pending.
    // openCompare() works from the job it is handed and does not look the path up again.
    done.state = ShrinkEngine::State::done(dir + QStringLiteral("/a small.jpg"), 10);
    const QString trashed = file(QStringLiteral("trashed a.jpg"));
    // With originalNow set, the comparison reads this path instead of the job's own. The original
    // at the old path still exists in this test, so a mix-up of the two would be seen in the next
    // check.
    done.originalNow = trashed;
    queue.openCompare(done);
    ASSERT_TRUE(queue.compare());
    EXPECT_EQ(queue.compare()->original, trashed);
    EXPECT_EQ(queue.compare()->result, dir + QStringLiteral("/a small.jpg"));
    EXPECT_FALSE(queue.compare()->isVideo);
    queue.closeCompare();
    // No file is ever made at this path, which stands in for an original that is gone. The earlier
    // comparison was closed first, so finding none open afterwards says something about this call.
    done.originalNow = dir + QStringLiteral("/emptied.jpg");
    queue.openCompare(done);
    EXPECT_FALSE(queue.compare());
    EXPECT_EQ(app->toastText(),
              QStringLiteral("The original is gone (Trash emptied?), so there's nothing to compare"));
    // The fourth job added is the library's picture. Its localID marks it as a library item, and
    // that is what sends a finished one to Quick Look with the rendered file instead of to a
    // comparison.
    ShrinkEngine::Job shrunkPhoto = media()->jobs()[3];
    ASSERT_TRUE(shrunkPhoto.localID);
    const QString rendered = file(QStringLiteral("IMG_0001.heic"));
    shrunkPhoto.state = ShrinkEngine::State::done(rendered, 5);
    queue.openCompare(shrunkPhoto);
    EXPECT_FALSE(queue.compare());
    EXPECT_TRUE(QTest::qWaitFor([&] { return app->quickLook()->url().has_value(); }, 2000));
    EXPECT_EQ(app->quickLook()->url(), QUrl::fromLocalFile(rendered));

    // Start with pending Photos items: the confirmation first, then the engine on "Shrink in Photos".
    queue.startOrConfirm();
    EXPECT_TRUE(queue.confirmPhotos());
    EXPECT_FALSE(media()->running());
    queue.confirmAnswered(false);
    EXPECT_FALSE(queue.confirmPhotos());
    EXPECT_FALSE(media()->running());
    // Without access: the request and the toast, nothing starts.
    library.status = PhotosAccess::denied;
    app->permissions()->refreshPhotos();
    queue.startOrConfirm();
    EXPECT_FALSE(queue.confirmPhotos());
    EXPECT_EQ(app->toastText(), QStringLiteral("Allow Photos access to preview, delete and shrink these"));
    EXPECT_FALSE(media()->running());
}

// Checks which entries a row's menu offers and where each action leads. Menus and actions are
// given paths, not row numbers, so they do not depend on the selection.
TEST_F(ShrinkPageTest, MenusFollowTheClickedJob) {
    tools({});
    start();
    ShrinkQueueModel queue;
    queue.setAppState(app.get());
    queue.setEngine(media());
    queue.setCanCompare(true);
    const QString a = file(QStringLiteral("a.jpg")), song = file(QStringLiteral("song.wav"));
    const QString photo =
        photoPath(QStringLiteral("0A1B2C3D-0000-4000-8000-00000000000A"), QStringLiteral("jpg"));
    media()->add({{a, 1000}, {song, 1000}, {photo, 10}});
    // Reduces a menu to its entry ids, with "-" as the divider. The lists are then compared in
    // full, so order and divider position count as well.
    auto ids = [](const QVariantList& items) {
        QStringList out;
        for (const QVariant& v : items) out.append(v.toMap()[QStringLiteral("id")].toString());
        return out;
    };
    // The three jobs differ in two places. A picture has "preview" and a sound file does not; an
    // item from the photo library has "openPhotos" where a file has "reveal", as it has no folder
    // to show.
    EXPECT_EQ(ids(queue.menu({a})),
              (QStringList{QStringLiteral("quickLookOriginal"), QStringLiteral("preview"),
                           QStringLiteral("reveal"), QStringLiteral("-"), QStringLiteral("remove")}));
    EXPECT_EQ(ids(queue.menu({song})),
              (QStringList{QStringLiteral("quickLookOriginal"), QStringLiteral("reveal"), QStringLiteral("-"),
                           QStringLiteral("remove")}));
    EXPECT_EQ(ids(queue.menu({photo})),
              (QStringList{QStringLiteral("quickLookOriginal"), QStringLiteral("preview"),
                           QStringLiteral("openPhotos"), QStringLiteral("-"), QStringLiteral("remove")}));
    EXPECT_EQ(queue.menu({a})[2].toMap()[QStringLiteral("text")].toString(),
              QStringLiteral("Reveal in File Manager"));
    // A path that is not in the queue gives an empty menu, and so does an empty list. A row can be
    // removed between the click and the menu, so neither case may fail.
    EXPECT_TRUE(queue.menu({QStringLiteral("/gone.jpg")}).isEmpty());
    EXPECT_TRUE(queue.menu({}).isEmpty());

    QStringList revealed;
    int photosOpened = 0;
    // Puts recorders in place of the two actions that leave the app, in the order reveal, open
    // Photos. The test can then count the calls without a file manager or another program being
    // opened.
    queue.setLinks({[&](const QString& p) { revealed.append(p); }, [&] { ++photosOpened; }});
    queue.menuAction(QStringLiteral("reveal"), {a});
    queue.menuAction(QStringLiteral("openPhotos"), {photo});
    EXPECT_EQ(revealed, QStringList{a});
    EXPECT_EQ(photosOpened, 1);
    // Audio's primary action is Quick Look, not a comparison.
    queue.primaryAction({song});
    EXPECT_FALSE(queue.compare());
    EXPECT_TRUE(QTest::qWaitFor([&] { return app->quickLook()->url().has_value(); }, 2000));

    // "Remove from Queue" takes every clicked row and leaves the selection alone.
    queue.setSelection({a, song});
    // Two of three jobs go and the library item stays. The selection still has two entries
    // afterwards although their jobs are gone, so code reading it must cope with paths that match
    // no row.
    queue.menuAction(QStringLiteral("remove"), {a, song});
    EXPECT_EQ(media()->jobs().size(), 1);
    EXPECT_EQ(queue.selection().size(), 2);
    // Without comparison (the documents page) no menu item compares.
    queue.setCanCompare(false);
    // The library item is used because it is still queued and had "preview" in its menu above. For
    // a removed path the menu would be empty, and the check would pass without proving anything.
    EXPECT_FALSE(ids(queue.menu({photo})).contains(QStringLiteral("preview")));
}

// The first half hands jobs built by hand to cell(), which computes a column's value from the job
// alone. The second half runs real jobs through the engine, since the footer sums up the engine's
// queue.
TEST_F(ShrinkPageTest, CellsAndFooter) {
    tools({});
    start();
    ShrinkQueueModel queue;
    queue.setAppState(app.get());
    queue.setEngine(media());
    queue.setCanCompare(true);
    const QString home = QDir::homePath();
    ShrinkEngine::Job job;
    job.path = home + QStringLiteral("/Pictures/beach.jpg");
    job.size = 1000000;
    job.state = ShrinkEngine::State::done(home + QStringLiteral("/Pictures/beach.avif"), 571000);
    // The saving is 429000 of 1000000 bytes, or 42.9 %, and is shown as 42: the percentage is
    // rounded down, so the table does not promise more than was saved. The sign is a true minus,
    // not a hyphen.
    EXPECT_EQ(queue.cell(job, Role::savedText).toString(), QStringLiteral("−42%"));
    // The original replaced: it lies in the Trash now.
    job.originalNow = home + QStringLiteral("/.local/share/Trash/files/beach.jpg");
    // The folder is that of the job's own path, with the home folder shortened to "~". The place
    // in the Trash where the original now lies must not show up here.
    EXPECT_EQ(queue.cell(job, Role::subtitle).toString(), QStringLiteral("~/Pictures"));
    EXPECT_EQ(queue.cell(job, Role::statusText).toString(), QStringLiteral("Saved as beach.avif"));
    EXPECT_EQ(queue.cell(job, Role::statusTip).toString(), home + QStringLiteral("/Pictures/beach.avif"));
    EXPECT_EQ(queue.cell(job, Role::afterText).toString(), Fmt::bytes(571000));
    EXPECT_TRUE(queue.cell(job, Role::compareButton).toBool());
    EXPECT_TRUE(queue.cell(job, Role::beforeTip).toString().isEmpty());

    // A file compressed on disk keeps its path, so the result and the original are the same file.
    // Its length stays 1000000 while the space it takes goes from 800000 to 400000, and "before"
    // carries that first figure.
    ShrinkEngine::Job onDisk = job;
    onDisk.path = file(QStringLiteral("report.pdf"), 1000000);
    onDisk.before = 800000;
    onDisk.note = QStringLiteral("Same file, less space on this disk");
    onDisk.state = ShrinkEngine::State::done(onDisk.path, 400000);
    EXPECT_EQ(queue.cell(onDisk, Role::beforeText).toString(), Fmt::bytes(800000));
    // Saved beside the original (or into a folder), the result is a copy: its size, and that
    // the original stays; it saved nothing.
    ShrinkEngine::Job copy = job;
    // An empty originalNow means the original was not moved, so the result is an additional file.
    // The status then names the copy with its size instead of saying "Saved as".
    copy.originalNow.reset();
    EXPECT_EQ(queue.cell(copy, Role::statusText).toString(),
              QStringLiteral("Copy beach.avif (") + Fmt::bytes(571000) + QStringLiteral("), original kept"));
    EXPECT_EQ(queue.cell(copy, Role::afterText).toString(), Fmt::bytes(571000));
    EXPECT_EQ(queue.cell(onDisk, Role::beforeTip).toString(),
              QStringLiteral("Space on disk. The file is ") + Fmt::bytes(1000000) +
                  QStringLiteral(" long and stays that long."));
    EXPECT_EQ(queue.cell(onDisk, Role::statusText).toString(),
              QStringLiteral("Compressed on disk · Same file, less space on this disk"));
    // Worked out from the space on disk: 400000 of 800000 is 50 %. Taking the file's length of
    // 1000000 as the base would give 60 % instead.
    EXPECT_EQ(queue.cell(onDisk, Role::savedText).toString(), QStringLiteral("−50%"));
    EXPECT_EQ(queue.cell(onDisk, Role::subtitle).toString(), dir);

    ShrinkEngine::Job photo;
    // Only the path and the localID are set, and the state stays at its default, which is pending.
    // That gives "Waiting", a dash for the size after, and no saving at all.
    photo.path = QStringLiteral("photos://ABC/L0/001/clip.MOV");
    photo.localID = QStringLiteral("ABC/L0/001");
    EXPECT_EQ(queue.cell(photo, Role::subtitle).toString(),
              QStringLiteral("In Photos · becomes HEVC, replaced in place"));
    EXPECT_EQ(queue.cell(photo, Role::statusText).toString(), QStringLiteral("Waiting"));
    EXPECT_EQ(queue.cell(photo, Role::afterText).toString(), QStringLiteral("—"));
    EXPECT_TRUE(queue.cell(photo, Role::savedText).toString().isEmpty());
    photo.state = ShrinkEngine::State::done(QStringLiteral("/tmp/x/IMG_1.heic"), 1);
    EXPECT_EQ(queue.cell(photo, Role::statusText).toString(),
              QStringLiteral("Added to Photos as IMG_1.heic"));
    EXPECT_FALSE(queue.cell(photo, Role::compareButton).toBool()) << "never for a Photos item";
    ShrinkEngine::Job empty = job;
    // The saving is a share of the size before, so a size of 0 would mean dividing by zero. The
    // cell is left empty instead.
    empty.size = 0;
    EXPECT_TRUE(queue.cell(empty, Role::savedText).toString().isEmpty()) << "no percentage of nothing";

    // The footer of an empty queue; then of a run with a done and a pending job.
    EXPECT_EQ(queue.footerTotal(), QStringLiteral("0 files · ") + Fmt::bytes(0));
    EXPECT_TRUE(queue.footerWaiting().isEmpty());
    EXPECT_EQ(queue.footerOutput(), QStringLiteral("· Save next to the original"));
    EXPECT_TRUE(queue.footerSaved().isEmpty());
    EXPECT_FALSE(queue.clearEnabled());
    EXPECT_FALSE(queue.shrinkEnabled());

    const QString a = file(QStringLiteral("a.jpg"), 1000), b = file(QStringLiteral("b.jpg"), 1000);
    media()->add({{a, 1000}});
    EXPECT_TRUE(queue.shrinkEnabled());
    app.root().mediaSettings().setOutput(ShrinkOutput::folder);
    // Saving to a folder needs a folder to be set. Without one Shrink stays off even though a job
    // is waiting, while the footer already names the chosen output.
    app.root().mediaSettings().setFolder(std::nullopt);
    EXPECT_FALSE(queue.shrinkEnabled()) << "a folder must be chosen first";
    EXPECT_EQ(queue.footerOutput(), QStringLiteral("· Save to a folder"));
    app.root().mediaSettings().setOutput(ShrinkOutput::beside);
    // The test encoder writes a result of 600 bytes. For an original of 1000 that is well past the
    // 5 % rule, so the job ends as done and not as skipped.
    encoder->cutTo = 600;
    queue.startOrConfirm();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !media()->running() && media()->jobs()[0].state.finished(); }, 5000));
    // Added only after the run has ended, so the queue holds one finished and one pending job. The
    // total counts both, 2000 bytes in all, while the waiting count covers the new one alone.
    media()->add({{b, 1000}});
    EXPECT_EQ(queue.footerTotal(), QStringLiteral("2 files · ") + Fmt::bytes(2000));
    EXPECT_EQ(queue.footerWaiting(), QStringLiteral("· 1 waiting"));
    // Saved next to the original: the disk holds one more file, nothing was freed.
    EXPECT_TRUE(queue.footerSaved().isEmpty()) << queue.footerSaved().toStdString();
    EXPECT_EQ(queue.footerCopies(),
              QStringLiteral("The copy takes ") + Fmt::bytes(600) + QStringLiteral(", original kept"));
    EXPECT_TRUE(queue.clearEnabled());
    // Takes out the finished job, then the pending one. The queue must be empty before the next
    // part, which reads the first job and expects it to be c.jpg.
    media()->clearFinished();
    media()->remove({b});

    // Replacing the original frees what the copy saved.
    app.root().mediaSettings().setOutput(ShrinkOutput::replace);
    const QString c = file(QStringLiteral("c.jpg"), 1000);
    media()->add({{c, 1000}});
    queue.startOrConfirm();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !media()->running() && media()->jobs()[0].state.finished(); }, 5000));
    ASSERT_EQ(media()->jobs()[0].state.kind, ShrinkEngine::State::Kind::done)
        << media()->jobs()[0].state.reason.toStdString();
    // The original of 1000 bytes is replaced by 600, so 400 are freed, which is 40 %. Savings and
    // copies are separate footer texts, and this run made no copy that sits beside its original.
    EXPECT_EQ(queue.footerSaved(), QStringLiteral("Saved ") + Fmt::bytes(400) + QStringLiteral(" (40%)"));
    EXPECT_TRUE(queue.footerCopies().isEmpty());
}

// The row's status is the kind's name, which the row's look keys on.
TEST_F(ShrinkPageTest, StatusNamesTheKind) {
    // The finished state is missing from the table because its name is not fixed:
    // AnUndoneResultSaysSo checks it as "done" and later as "undone", depending on what is on the
    // disk.
    tools({});
    start();
    ShrinkQueueModel queue;
    queue.setAppState(app.get());
    queue.setEngine(media());
    using State = ShrinkEngine::State;
    const std::pair<State, QString> cases[] = {
        {State{}, QStringLiteral("pending")},
        {State::working(), QStringLiteral("working")},
        {State::skipped(QStringLiteral("too small")), QStringLiteral("skipped")},
        {State::failed(QStringLiteral("broken")), QStringLiteral("failed")},
    };
    ShrinkEngine::Job job;
    job.path = file(QStringLiteral("a.jpg"), 1000);
    job.size = 1000;
    for (const auto& [state, name] : cases) {
        job.state = state;
        EXPECT_EQ(queue.cell(job, Role::status).toString(), name);
    }
}

// "Already compact (37.8 MB re-encoded)" alone did not say what became of the copy: its tip
// does. A job Stop ended keeps Shrink on; one refused or failed does not.
TEST_F(ShrinkPageTest, ASkippedRowSaysWhatBecameOfItAndAStoppedOneCanRunAgain) {
    // The first part checks the tips on a job built by hand. The second takes one queued job
    // through being stopped and then refused, and watches whether Shrink stays available.
    tools({});
    start();
    ShrinkQueueModel queue;
    queue.setAppState(app.get());
    queue.setEngine(media());
    using State = ShrinkEngine::State;
    const struct {
        State state;
        QString tip;
    } cases[] = {
        {State::skipped(QStringLiteral("Already compact (37.8 MB re-encoded)")),
         QStringLiteral(
             "The new copy was not at least 5 % smaller than the original, so it was not kept. The "
             "original is unchanged.")},
        {State::skipped(QStringLiteral("Already compact on disk (2 MB compressed)")),
         QStringLiteral("Compressing it on disk saved less than 5 %, so the file was left as it was.")},
        {State::skipped(QStringLiteral("Hard-linked file: left as it is")),
         QStringLiteral("Hard-linked file: left as it is")},
    };
    ShrinkEngine::Job job;
    job.path = file(QStringLiteral("a.jpg"), 1000);
    job.size = 1000;
    // The status shows the reason word for word, and the tip is chosen by that text. Two reasons
    // start with "Already compact" but need different explanations; the hard link's reason
    // explains itself and is repeated.
    for (const auto& c : cases) {
        job.state = c.state;
        EXPECT_EQ(queue.cell(job, Role::statusText).toString(), c.state.reason);
        EXPECT_EQ(queue.cell(job, Role::statusTip).toString(), c.tip);
    }

    // Stopped, then refused by the size rule: only the first leaves Shrink on.
    encoder->sleepMs = 60000;
    media()->add({{job.path, 1000}});
    ASSERT_TRUE(queue.shrinkEnabled());
    media()->start();
    // Stop must meet a job that has really begun. The encoder's delay of 60 seconds is longer than
    // both waits of 10 seconds, so the job cannot finish by itself in between.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return media()->jobs()[0].state.kind == State::Kind::working; }, 10000));
    media()->stop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !media()->running(); }, 10000));
    ASSERT_EQ(media()->jobs()[0].state, State::skipped(QStringLiteral("Stopped")));
    // A stopped job is stored as skipped, just like one refused for its size. Its reason,
    // "Stopped", is what keeps it eligible for another run.
    EXPECT_TRUE(queue.shrinkEnabled());
    encoder->sleepMs = 0;
    // Makes the encoder's result larger than the original, so the size rule refuses it. The job is
    // not added again: start() picks up the stopped one that is still in the queue.
    encoder->mode = shrinktest::TestEncoder::Mode::grow;
    media()->start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !media()->running(); }, 10000));
    EXPECT_TRUE(media()->jobs()[0].state.reason.startsWith(QStringLiteral("Already compact (")))
        << media()->jobs()[0].state.reason.toStdString();
    EXPECT_FALSE(queue.shrinkEnabled());
}

// After an undo in History took a result away, its row still said "Saved as …" with its
// saving; it says the shrink is undone, shows no size, saving or Compare, and the footer
// counts it no more.
TEST_F(ShrinkPageTest, AnUndoneResultSaysSo) {
    // Runs a real job, then removes its files by hand in two steps. The stored state stays "done"
    // throughout; what the row says is worked out from which of the two files still exist.
    tools({});
    start();
    ShrinkQueueModel queue;
    queue.setAppState(app.get());
    queue.setEngine(media());
    queue.setCanCompare(true);
    app.root().mediaSettings().setOutput(ShrinkOutput::beside);
    encoder->cutTo = 600;
    const QString a = file(QStringLiteral("a.jpg"), 1000);
    media()->add({{a, 1000}});
    queue.startOrConfirm();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !media()->running() && media()->jobs()[0].state.finished(); }, 5000));
    // A copy taken once and used for all the cells below. As it does not change, any difference in
    // what they show comes from the disk and the app's revision.
    const ShrinkEngine::Job job = media()->jobs()[0];
    ASSERT_EQ(job.state.kind, ShrinkEngine::State::Kind::done);
    ASSERT_TRUE(QFileInfo::exists(job.state.output));
    EXPECT_EQ(queue.cell(job, Role::status).toString(), QStringLiteral("done"));
    EXPECT_FALSE(queue.footerCopies().isEmpty());

    // The undo moves the copy away and bumps the revision.
    ASSERT_TRUE(QFile::remove(job.state.output));
    // The new revision is what tells the model that files may have changed. It must follow the
    // removal, or the model would look while the copy is still there.
    app->setRevision(app->revision() + 1);
    EXPECT_EQ(queue.cell(job, Role::status).toString(), QStringLiteral("undone"));
    EXPECT_EQ(queue.cell(job, Role::statusText).toString(),
              QStringLiteral("Undone, the original is in place"));
    EXPECT_EQ(queue.cell(job, Role::afterText).toString(), QStringLiteral("—"));
    EXPECT_TRUE(queue.cell(job, Role::savedText).toString().isEmpty());
    EXPECT_FALSE(queue.cell(job, Role::compareButton).toBool());
    EXPECT_TRUE(queue.footerSaved().isEmpty());
    EXPECT_TRUE(queue.footerCopies().isEmpty());
    // The table's rows were told.
    const QModelIndex row = queue.index(0, 5);
    EXPECT_EQ(queue.data(row, int(Role::statusText)).toString(),
              QStringLiteral("Undone, the original is in place"));

    // Neither the copy nor the original there any more.
    ASSERT_TRUE(QFile::remove(a));
    app->setRevision(app->revision() + 1);
    EXPECT_EQ(queue.cell(job, Role::statusText).toString(),
              QFileInfo(job.state.output).fileName() + QStringLiteral(" is no longer there"));
}

// A file added by the picker, by a drop or with its folder read 956 KB in the queue where the
// lists of the index and the preview read 958 KB: every way in gives its space on disk.
TEST_F(ShrinkPageTest, AFileAddedByHandShowsItsSpaceOnDisk) {
    // Adds three files of equal length in three ways: the file chooser, a folder handed to the
    // engine, and a drop. Each job must end up with the space its file takes on disk.
    tools({});
    const QString a = file(QStringLiteral("a.jpg"), 956000);
    const QString b = file(QStringLiteral("album/b.jpg"), 956000);
    const QString c = file(QStringLiteral("c.jpg"), 956000);
    const std::optional<qint64> disk = FileSize::onDisk(a);
    ASSERT_TRUE(disk);
    // Compares the texts, not the numbers, since the texts are what the cells are checked against.
    // With blocks of 4096 bytes, 956000 takes 234 blocks or 958464 bytes, which reads differently;
    // where both read the same, the test could prove nothing.
    if (Fmt::bytes(*disk) == Fmt::bytes(956000))
        GTEST_SKIP() << "this file system gives the length as the space on disk";
    start();
    ShrinkQueueModel queue;
    queue.setAppState(app.get());
    queue.setEngine(media());
    queue.addChosen({QUrl::fromLocalFile(a)});
    // The folder is given with a size of 0, and the job that comes out of it is the file inside.
    // Its size therefore has to be looked up, not taken from the entry.
    media()->add({{dir + QStringLiteral("/album"), 0}});
    queue.addDropped({QUrl::fromLocalFile(c)});
    // Jobs may arrive after the calls have returned, so the test waits for all three before it
    // looks at any of them.
    ASSERT_TRUE(QTest::qWaitFor([&] { return media()->jobs().size() == 3; }, 5000));
    for (const ShrinkEngine::Job& job : media()->jobs()) {
        SCOPED_TRACE(job.path.toStdString());
        EXPECT_EQ(job.size, FileSize::onDisk(job.path));
        // The figure measured for a.jpg serves for all three, as they have the same length and lie
        // on the same disk. The footer's total is three times that figure for the same reason.
        EXPECT_EQ(queue.cell(job, Role::beforeText).toString(), Fmt::bytes(*disk));
    }
    EXPECT_EQ(queue.footerTotal(), QStringLiteral("3 files · ") + Fmt::bytes(3 * *disk));
}

TEST_F(ShrinkPageTest, LaunchSwitchesComeFromTheLaunchArgumentsOnly) {
    tools({});
    const QString a = file(QStringLiteral("a.jpg")), b = file(QStringLiteral("b.jpg"));
    // A stored "shrinkStart" once replaced Photos items unconfirmed at every visit: stored
    // switches are ignored, only launch arguments count.
    store().set(QStringLiteral("shrinkFiles"), a);
    store().set(QStringLiteral("shrinkStart"), true);
    start();
    {
        // The inner scope ends this model before the app is torn down below. It holds a plain
        // pointer to the app and to its engine, and must not outlive them.
        ShrinkQueueModel queue;
        queue.setAppState(app.get());
        queue.setEngine(media());
        queue.applyLaunchSwitches();
        EXPECT_TRUE(media()->jobs().isEmpty());
    }
    // The app goes first, then the store. The next call builds a store that has launch arguments,
    // and start() makes a new app over it.
    app.reset();
    defaults.reset();
    // The doubled comma leaves an empty piece between the two paths. It must be dropped, which is
    // why two jobs are expected and not three.
    store({QStringLiteral("-shrinkFiles"), a + QStringLiteral(",,") + b, QStringLiteral("-openCompare"),
           QStringLiteral("YES")});
    start();
    ShrinkQueueModel queue;
    queue.setAppState(app.get());
    queue.setEngine(media());
    queue.setCanCompare(true);
    queue.applyLaunchSwitches();
    ASSERT_EQ(media()->jobs().size(), 2);
    EXPECT_EQ(media()->jobs()[1].path, b);
    EXPECT_EQ(media()->jobs()[0].size, FileSize::onDisk(a));
    // The comparison opens on the first job named. No start switch was given, so the queue is
    // filled but stays idle.
    ASSERT_TRUE(queue.compare());
    EXPECT_EQ(queue.compare()->original, a);
    EXPECT_FALSE(media()->running());
    // With jobs in the queue the switches do nothing.
    queue.closeCompare();
    // The comparison is closed first so that a second opening would be noticed. The switches are
    // meant for an empty queue, so applying them again neither adds the files twice nor opens
    // anything.
    queue.applyLaunchSwitches();
    EXPECT_FALSE(queue.compare());
    EXPECT_EQ(media()->jobs().size(), 2);
}

TEST_F(ShrinkPageTest, LaunchSwitchKeepsASpaceAndStartsWithoutConfirmation) {
    tools({});
    const QString a = file(QStringLiteral("a.jpg"));
    // The name really begins with a space. The list is cut at commas alone, so the space after the
    // comma belongs to the second path; trimming it would name a file that does not exist.
    file(QStringLiteral(" b.jpg"));
    store({QStringLiteral("-shrinkFiles"), a + QStringLiteral(", b.jpg"), QStringLiteral("-shrinkStart"),
           QStringLiteral("1")});
    start();
    QDir::setCurrent(dir);  // the second piece is relative and begins with a space
    ShrinkQueueModel queue;
    queue.setAppState(app.get());
    queue.setEngine(media());
    queue.applyLaunchSwitches();
    ASSERT_EQ(media()->jobs().size(), 2);
    // The path is kept as it was written, relative and with its space. Its size can still be found
    // because the current folder was changed before the switches were applied.
    EXPECT_EQ(media()->jobs()[1].path, QStringLiteral(" b.jpg")) << "pieces are not trimmed";
    EXPECT_EQ(media()->jobs()[1].size, FileSize::onDisk(dir + QStringLiteral("/ b.jpg")));
    EXPECT_TRUE(media()->running()) << "started without asking";
    // Lets the run finish before the model and the fixture are taken down.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !media()->running(); }, 5000));
}

// Keeps one form alive while tools and settings change under it, so every check also shows that
// the form reads the current state and keeps no old answer.
TEST_F(ShrinkPageTest, MediaFormFollowsToolsAndChoices) {
    start();
    MediaSettings& s = app.root().mediaSettings();
    MediaSettingsForm form;
    form.setSettings(&s);
    form.setEngine(media());
    auto texts = [&](const char* picker) {
        QStringList out;
        for (const QVariant& r : form.rows(QString::fromLatin1(picker))) {
            const QVariantMap m = r.toMap();
            // Joins a row's label and its enabled flag into one string, so a single comparison
            // covers both. A row that is off gets " [off]" after the form's own "(needs …)"
            // suffix.
            out.append(m[QStringLiteral("text")].toString() +
                       (m[QStringLiteral("enabled")].toBool() ? QString() : QStringLiteral(" [off]")));
        }
        return out;
    };
    struct ToolCase {
        QStringList present;
        QString jxl, webp, webm, opus, aac;
        bool ffmpegNote;
    };
    for (const ToolCase& c :
         {ToolCase{{},
                   QStringLiteral("JPEG XL (needs cjxl) [off]"),
                   QStringLiteral("WebP (needs cwebp) [off]"),
                   QStringLiteral("WebM (VP9) (needs ffmpeg) [off]"),
                   QStringLiteral("Opus 128 kbps (needs ffmpeg) [off]"),
                   QStringLiteral("AAC 256 kbps (needs ffmpeg) [off]"),
                   true},
          ToolCase{{QStringLiteral("cjxl"), QStringLiteral("cwebp"), QStringLiteral("ffmpeg")},
                   QStringLiteral("JPEG XL"),
                   QStringLiteral("WebP"),
                   QStringLiteral("WebM (VP9)"),
                   QStringLiteral("Opus 128 kbps"),
                   QStringLiteral("AAC 256 kbps"),
                   false}}) {
        tools(c.present);
        const QStringList images = texts("imageFormat");
        EXPECT_EQ(images[0], QStringLiteral("Auto (best)"));
        // Rows are addressed by fixed position. A missing tool turns its row off but does not
        // remove it, so the positions hold in both cases; changing the order of a picker means
        // changing these numbers.
        EXPECT_EQ(images[2], c.jxl);
        EXPECT_EQ(images[5], c.webp);
        EXPECT_EQ(texts("videoFormat")[2], c.webm);
        EXPECT_EQ(texts("audioFormat")[3], c.opus);
        EXPECT_EQ(texts("audioFormat")[2], c.aac);
        EXPECT_EQ(form.ffmpegMissing(), c.ffmpegNote);
    }
    EXPECT_EQ(
        MediaSettingsForm::ffmpegNote(),
        QStringLiteral(
            "Bitrate, speed and audio options need ffmpeg. Without it videos and audio can't be shrunk."));

    // The photo slots by format and lossless (cjxl present from here on).
    struct PhotoCase {
        // The first two fields are what gets stored, and the rest is what the form should show:
        // the lossless switch, the caption given in its place, the quality slider and the slider's
        // title.
        MediaSettings::ImageFormat format;
        bool lossless;
        bool toggle;
        QString noLossless;
        bool quality;
        QString title;
    };
    using F = MediaSettings::ImageFormat;
    // A stored lossless flag counts only where the format has such a mode. AVIF with the flag set
    // still shows the slider, and a caption in place of the switch. PNG shows none of the three,
    // because it is lossless by nature and has nothing to choose.
    for (const PhotoCase& c :
         {PhotoCase{F::autoFormat, true, true, {}, false, QStringLiteral("Quality (other photos)")},
          PhotoCase{F::autoFormat, false, true, {}, true, QStringLiteral("Quality (other photos)")},
          PhotoCase{F::jxl, true, true, {}, false, QStringLiteral("Quality")},
          PhotoCase{
              F::avif, true, false,
              QStringLiteral("AVIF has no lossless mode. Pick JPEG XL, WebP or PNG for identical pixels."),
              true, QStringLiteral("Quality")},
          PhotoCase{
              F::keep, false, false,
              QStringLiteral(
                  "Same as original has no lossless mode. Pick JPEG XL, WebP or PNG for identical pixels."),
              true, QStringLiteral("Quality")},
          PhotoCase{F::png, false, false, {}, false, QStringLiteral("Quality")}}) {
        SCOPED_TRACE(int(c.format));
        s.setImageFormat(c.format);
        // Both values are written for every case, since a flag left over from the case before
        // would change which controls are shown.
        s.setLossless(c.lossless);
        EXPECT_EQ(form.losslessShown(), c.toggle);
        EXPECT_EQ(form.noLosslessCaption(), c.noLossless);
        EXPECT_EQ(form.qualityShown(), c.quality);
        EXPECT_EQ(form.qualityTitle(), c.title);
    }
    tools({});
    s.setImageFormat(F::autoFormat);
    // Auto with lossless hid the slider while cjxl was there. The stored choice is the same now,
    // but without the tool the slider counts again and has to come back.
    s.setLossless(true);
    EXPECT_TRUE(form.qualityShown()) << "without cjxl JPEGs become AVIF at this quality";
    s.setImageFormat(F::jxl);
    EXPECT_EQ(form.current(QStringLiteral("imageFormat")), 2)
        << "a stored choice stays selected without its tool";
    tools({QStringLiteral("ffmpeg")});

    for (const auto& [q, text] : std::initializer_list<std::pair<double, const char*>>{
             {0.2999, "Tiny files; obvious blocks and smearing."},
             {0.30, "Small files; visible softening up close."},
             {0.88, "Near-lossless; smaller savings."},
             {0.75, "Looks like the original on screen."}})
        EXPECT_EQ(MediaSettingsForm::qualityDescription(q), QString::fromUtf8(text)) << q;

    // AV1 with CBR and lossless: the rows are off, the caption says constant quality is used.
    s.setVideoFormat(MediaSettings::VideoFormat::av1);
    // This mode is not offered for AV1, yet it stays stored and selected, and its bitrate field
    // stays visible. Only the caption tells that another mode is used, so changing the format back
    // loses nothing.
    s.setRate(MediaSettings::RateControl::cbr);
    EXPECT_EQ(
        texts("rate"),
        (QStringList{QStringLiteral("Constant quality (CRF)"), QStringLiteral("Average bitrate (VBR)"),
                     QStringLiteral("Constant bitrate (CBR) [off]"), QStringLiteral("Lossless [off]")}));
    EXPECT_EQ(form.current(QStringLiteral("rate")), 2);
    EXPECT_EQ(form.rateCaption(),
              QStringLiteral("AV1 (MP4) doesn't support this here; constant quality is used."));
    EXPECT_EQ(form.rateSlot(), QStringLiteral("bitrate"));
    EXPECT_EQ(form.bitrateLabel(), QStringLiteral("Bitrate"));
    s.setRate(MediaSettings::RateControl::lossless);
    EXPECT_EQ(form.rateCaption(),
              QStringLiteral("AV1 (MP4) doesn't support this here; constant quality is used."));
    EXPECT_TRUE(form.rateSlot().isEmpty());
    // The stored mode is still lossless. WebM takes all four modes, so no row is off any more.
    s.setVideoFormat(MediaSettings::VideoFormat::webm);
    EXPECT_FALSE(texts("rate").join(u'|').contains(QStringLiteral("[off]")));
    // The same field has two labels: "Average" for a variable bitrate, and "Bitrate" for the
    // constant one checked above.
    s.setRate(MediaSettings::RateControl::vbr);
    EXPECT_EQ(form.bitrateLabel(), QStringLiteral("Average"));

    // The 12000 preset, shown without a group separator in German too; a typed number is stored.
    const QLocale before;
    // German groups digits with a point, so a text made with the default locale would read
    // "12.000", which can be taken for twelve when typed back. The default is shared by the whole
    // process and is put back below; the checks in between use EXPECT, so that line is reached
    // even if one fails.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    form.choose(QStringLiteral("bitratePresets"), 3);
    EXPECT_EQ(s.values().bitrate, 12000);
    EXPECT_EQ(form.bitrateText(), QStringLiteral("12000"));
    form.setBitrateText(QStringLiteral("15000"));
    EXPECT_EQ(s.values().bitrate, 15000);
    QLocale::setDefault(before);
    // The stored number is in kbps and the label in Mbps, so 12000 becomes 12. The hint after the
    // dot belongs to the preset.
    EXPECT_EQ(MediaSettingsForm::bitratePresetText(12000), QStringLiteral("12 Mbps · 1080p high / 4K"));
    EXPECT_EQ(MediaSettingsForm::bitratePresetText(2000), QStringLiteral("2 Mbps · 720p"));
    EXPECT_EQ(MediaSettingsForm::bitratePresetText(25000), QStringLiteral("25 Mbps · 4K high"));

    // Audio: lossless formats turn the re-encode switch off.
    s.setAudioFormat(MediaSettings::AudioFormat::alac);
    // Re-encoding files that are already compressed makes sense only towards a lossy format. With
    // ALAC the switch is off and its caption says why; with MP3 it is available again.
    EXPECT_FALSE(form.audioLossyEnabled());
    EXPECT_TRUE(form.audioLossyCaption().startsWith(QStringLiteral("MP3, AAC and other already-compressed")));
    s.setAudioFormat(MediaSettings::AudioFormat::mp3);
    EXPECT_TRUE(form.audioLossyEnabled());

    // While the media queue runs the whole form is off.
    EXPECT_TRUE(form.enabled());
    // The delay keeps the job running while the form is read right after start(). No wait comes in
    // between, so the form must be disabled as soon as the engine has started.
    encoder->sleepMs = 300;
    media()->add({{file(QStringLiteral("run.jpg")), 1000}});
    // Created after the job was added, so signals caused by adding it are not counted.
    QSignalSpy changed(&form, &MediaSettingsForm::changed);
    media()->start();
    EXPECT_FALSE(form.enabled());
    EXPECT_GE(changed.size(), 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !media()->running(); }, 5000));
    EXPECT_TRUE(form.enabled());
}

// Each model follows only the engine and the settings it holds, and without them shows the
// defaults and does nothing.
// The fault: two notes were false here: AAC is ffmpeg's encoder, not Apple's, and whether Opus
// plays has nothing to do with a version of macOS.
TEST_F(ShrinkPageTest, AudioNotesSayWhatHappensHere) {
    start();
    MediaSettings& s = app.root().mediaSettings();
    MediaSettingsForm form;
    form.setSettings(&s);
    // The form has no engine here, so the note depends only on the stored format. It is read right
    // after each write, with no event loop in between.
    s.setAudioFormat(MediaSettings::AudioFormat::aac);
    EXPECT_EQ(form.audioNote(),
              QStringLiteral("ffmpeg's AAC encoder at a high bitrate: indistinguishable for most "
                             "listening, about a fifth of WAV."));
    s.setAudioFormat(MediaSettings::AudioFormat::opus);
    EXPECT_EQ(form.audioNote(),
              QStringLiteral("Smallest at this quality; great for speech and podcasts. Current "
                             "players and browsers play it; some older devices don't. Uses "
                             "ffmpeg."));
}

// "Add Files…" hid .DNG, .NEF, .CR2 and .ARW while "Add Biggest › Photos over 10 MB" queued
// them: the filter offers every picture name the queue takes, in both cases.
TEST_F(ShrinkPageTest, AddFilesOffersEveryPictureTheQueueTakes) {
    start();
    ShrinkQueueModel queue;
    queue.setAppState(app.get());
    queue.setEngine(media());
    const QStringList filters = queue.nameFilters();
    // The chooser gets one filter that holds every pattern. The next check makes sure of its
    // shape, because the parsing below relies on the opening text and the closing bracket.
    ASSERT_EQ(filters.size(), 1);
    const QString filter = filters[0];
    ASSERT_TRUE(filter.startsWith(QStringLiteral("Photos, videos and audio (")) && filter.endsWith(u')'))
        << filter.toStdString();
    // Takes what follows the first bracket, drops the closing one and cuts at the spaces: "(*.dng
    // *.DNG)" becomes the two patterns "*.dng" and "*.DNG".
    const QString inner = filter.section(u'(', 1);
    const QStringList patterns = inner.left(inner.size() - 1).split(u' ');
    // Both cases are needed because file names on Linux are case-sensitive, and cameras often
    // write names such as IMG_1.CR2 in capitals.
    for (const char* ext : {"dng", "nef", "cr2", "arw", "jpg", "heic", "jxl", "mov", "mp3"}) {
        const QString e = QString::fromLatin1(ext);
        EXPECT_TRUE(patterns.contains(QStringLiteral("*.") + e)) << ext;
        EXPECT_TRUE(patterns.contains(QStringLiteral("*.") + e.toUpper())) << ext;
    }
    // One list: a picture name is offered exactly when the queue takes it.
    const ImageEncoder images;
    // Checks both directions: a picture type the encoder takes must be offered, and one it refuses
    // must not be. The paths do not exist, so the encoder decides by the extension alone.
    for (const QString& ext : MediaKind::pictureExtensions())
        EXPECT_EQ(patterns.contains(QStringLiteral("*.") + ext),
                  images.handles(QStringLiteral("/a/x.") + ext))
            << ext.toStdString();
    EXPECT_FALSE(patterns.contains(QStringLiteral("*.svg")));
}

// Hands each model first nothing, then one source, then another. A model must let go of the old
// source when it gets a new one, or it would react to changes it no longer shows.
TEST_F(ShrinkPageTest, TheModelsFollowWhatTheyAreHanded) {
    start();
    const QString photo = file(QStringLiteral("a.jpg")), pdf = file(QStringLiteral("d.pdf"));
    media()->add({{photo, 1000}});
    docs()->add({{pdf, 1000}});

    ShrinkQueueModel queue;
    queue.setAppState(app.get());
    // The engine already has a job, but this model was not given the engine, so it shows no rows.
    // Starting must do nothing instead of reaching for an engine of its own.
    EXPECT_TRUE(queue.isEmpty());
    queue.startOrConfirm();
    EXPECT_FALSE(media()->running());
    QSignalSpy handed(&queue, &ShrinkQueueModel::engineChanged);
    queue.setEngine(media());
    ASSERT_EQ(queue.rowCount(), 1);
    EXPECT_EQ(queue.data(queue.index(0, 1), int(Role::path)).toString(), photo);
    queue.setEngine(docs());
    ASSERT_EQ(queue.rowCount(), 1);
    EXPECT_EQ(queue.data(queue.index(0, 1), int(Role::path)).toString(), pdf);
    EXPECT_EQ(queue.nameFilters(), QStringList{QStringLiteral("All files (*)")});
    EXPECT_EQ(handed.size(), 2);
    QSignalSpy touched(&queue, &QAbstractItemModel::dataChanged);
    QSignalSpy reset(&queue, &QAbstractItemModel::modelReset);
    // The model now shows the documents queue, so a job added to the media queue must not make it
    // signal anything. A connection left over from the first engine would be counted by one of the
    // two spies.
    media()->add({{file(QStringLiteral("b.jpg")), 1000}});
    EXPECT_EQ(touched.size() + reset.size(), 0) << "the engine it no longer shows";

    MediaSettingsForm form;
    // Without settings the form reads the defaults of a fresh Values object, and a write is
    // dropped without an error.
    EXPECT_DOUBLE_EQ(form.quality(), MediaSettings::Values().quality);
    form.setQuality(0.2);  // nothing to write to
    EXPECT_TRUE(form.enabled());
    form.setSettings(&app.root().mediaSettings());
    // A second settings object, separate from the app's own. The spy is created only after the
    // switch to it, so it counts neither handover.
    MediaSettings other(store());
    form.setSettings(&other);
    QSignalSpy changed(&form, &MediaSettingsForm::changed);
    // The form held these settings a moment ago. Silence here, together with the signal for the
    // other object below, shows that the connection moved and was not simply added.
    app.root().mediaSettings().setQuality(0.3);
    EXPECT_EQ(changed.size(), 0) << "the settings it no longer shows";
    other.setQuality(0.4);
    EXPECT_GE(changed.size(), 1);
    EXPECT_DOUBLE_EQ(form.quality(), 0.4);

    ShrinkMediaPage page;
    page.setNotices(app->notices());
    // With no settings there are no values to match, so the title falls back to "Custom", and
    // applying a preset leaves it there.
    EXPECT_EQ(page.presetTitle(), QStringLiteral("Custom"));
    page.applyPreset(int(Preset::smaller));  // no settings to apply it to
    EXPECT_EQ(page.presetTitle(), QStringLiteral("Custom"));
    page.setSettings(&other);
    page.applyPreset(int(Preset::smaller));
    EXPECT_EQ(page.presetTitle(), QStringLiteral("Smaller"));
    EXPECT_EQ(ShrinkMediaPage::preset(other), Preset::smaller);
}

// One picker model serves both settings classes. It deals in row numbers, where 2 stands for
// saving to a folder, and writes to whichever settings it was given last.
TEST_F(ShrinkPageTest, OutputPickerOverEitherSettings) {
    start();
    ShrinkOutputModel picker;
    picker.setSettings(&app.root().docSettings());
    EXPECT_EQ(picker.output(), 0);
    picker.setOutput(2);
    EXPECT_EQ(app.root().docSettings().output(), ShrinkOutput::folder);
    // Choosing the folder output does not choose a folder. The two are stored apart, so the picker
    // has to show that one is still missing.
    EXPECT_FALSE(picker.folderChosen());
    EXPECT_EQ(picker.folderText(), QStringLiteral("No folder chosen"));
    picker.chooseFolder(QUrl::fromLocalFile(QDir::homePath() + QStringLiteral("/Movies/Shrunk")));
    EXPECT_EQ(picker.folderText(), QStringLiteral("~/Movies/Shrunk"));
    // A cancelled chooser hands over an empty URL. Storing it would wipe out the folder chosen
    // just before.
    picker.chooseFolder(QUrl());
    EXPECT_TRUE(picker.folderChosen()) << "a cancelled chooser keeps the folder";
    // Leaves the folder output and returns to it. The folder is kept while another output is
    // selected, so it does not have to be chosen again.
    picker.setOutput(0);
    picker.setOutput(2);
    EXPECT_EQ(picker.folderText(), QStringLiteral("~/Movies/Shrunk"));
    picker.setSettings(&app.root().mediaSettings());
    // A folder outside the home folder is shown with its full path. The home folder itself,
    // checked next, becomes a bare "~" with no slash after it.
    picker.chooseFolder(QUrl::fromLocalFile(QStringLiteral("/media/disk/out")));
    EXPECT_EQ(picker.folderText(), QStringLiteral("/media/disk/out"));
    picker.chooseFolder(QUrl::fromLocalFile(QDir::homePath()));
    EXPECT_EQ(picker.folderText(), QStringLiteral("~"));
}

}  // namespace
}  // namespace fake
