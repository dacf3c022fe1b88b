// The Memories page over the fake core: the progress ring until the first answer, the empty
// index in every tab, the Years tab's two requests with its list and subtitle, the status
// strip's prompt, Favorites' empty state and its reload when Ilvo finds a memory, the Search
// tab's offer and its trimming, and the
// rules behind the items (age texts, dates, folders, counts, download sizes). Any QML warning
// fails the test. Pictures are saved beside the test binary (MemoriesViewTest-*.png).
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <atomic>
#include <thread>

#include "Defaults.h"
#include "EmbedRunner.h"
#include "IlvoFixture.h"
#include "IlvoRunner.h"
#include "MemoriesModel.h"
#include "QuickProbe.h"
#include "StateFixture.h"
#include "VisualStatusModel.h"

namespace fake {
namespace {

using namespace QuickProbe;

// One entry of the "years" list. The caller keeps photos plus videos equal to the count, as in 850
// + 50 = 900.
json year(int y, int count, int photos, int videos, qint64 bytes) {
    return {{"year", y}, {"count", count}, {"bytes", bytes}, {"photos", photos}, {"videos", videos}};
}

// A file record in Ann's Pictures folder whose path and name agree, with the modification time, in
// seconds since 1970, put in place afterwards.
json file(qint64 id, const std::string& name, double modified) {
    json f = fileRecord(id, "/home/ann/Pictures/" + name, name);
    f["modified"] = modified;
    return f;
}

// A core with photos from three years; "memories" and "vision_stats" as the test sets them.
// Ilvo finds one file waiting and calls it a memory.
struct Library {
    // The counts add up to 900 + 300 + 4 = 1,204, the number in the Years subtitle. The newest
    // year comes first and is also the largest.
    json years = json::array({year(2025, 900, 850, 50, 4'200'000'000), year(2021, 300, 300, 0, 1'100'000'000),
                              year(2016, 4, 3, 1, 12'000'000)});
    // None of the 1,250 is analyzed, so the strip has all of them to prompt for.
    json stats = {{"total", 1250}, {"analyzed", 0}, {"read", 0}, {"withFaces", 0}, {"utility", 0}};
    json ilvo = json::array();
    bool failMemories = false;
    // Points at the fixture's flag in the one test that needs a slow answer; left null, "memories"
    // is answered at once.
    std::atomic<bool>* hold = nullptr;  // while set and true, "memories" waits
    int ilvoBatches = 0;

    // Answers one request by its "op", with either "ok" or "error" in the reply. The fields above
    // are read anew for each request, so a test changes what the next answer says by changing
    // them.
    json operator()(const json& r) {
        const std::string op = r.value("op", "");
        if (op == "vision_stats") return {{"ok", stats}};
        if (op == "memories") {
            while (hold && hold->load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            // The reply of a core that cannot read its lists, for the test in which a reload
            // fails.
            if (failMemories) return {{"error", "database is locked"}};
            json files = json::array();
            for (int i = 0; i < 12; ++i)
                files.push_back(
                    file(i + 1, "IMG_" + std::to_string(4100 + i) + ".jpg", 1.6e9 + i * 86400.0 * 40));
            // Filled only when the request names a year, and with the same eight files for
            // whichever year it is. Eight against the twelve of "On This Day" lets a test tell the
            // two lists apart by their size.
            json yearFiles = json::array();
            if (r.contains("year"))
                for (int i = 0; i < 8; ++i)
                    yearFiles.push_back(
                        file(100 + i, "DSC_" + std::to_string(i) + ".jpg", 1.74e9 + i * 3600.0));
            // No years also means no files for "On This Day", so emptying `years` alone makes the
            // whole index look empty.
            return {{"ok",
                     {{"onThisDay", years.empty() ? json::array() : files},
                      {"years", years},
                      {"ilvo", ilvo},
                      {"yearFiles", yearFiles}}}};
        }
        if (op == "candidates")
            return {{"ok",
                     {{"counts", json::object()},
                      {"ilvoDone", 0},
                      {"ilvoTodo", 2},
                      {"ilvoWaitVision", 0},
                      {"ilvoImageTodo", 0},
                      {"rows", json::array()}}}};
        if (op == "ilvo_pending") {
            json rows = json::array();
            // Only the first batch since the counter was last zero holds a file; later ones are
            // empty, which lets the run come to an end. A test that runs Ilvo again has to reset
            // the counter.
            if (++ilvoBatches == 1)
                rows.push_back({{"path", "/home/ann/Pictures/IMG_1.jpg"}, {"key", "k"}, {"text", "photo"}});
            return {{"ok", rows}};
        }
        if (op == "ilvo_set") {
            json rows = json::array();
            // Each stored item comes back as a full row under its own path, moved from "review" to
            // "keep" and with a memory score of 0.7, which the runner counts as a memory found.
            // The id and the name are fixed, as a run has just one file.
            for (const json& item : r["items"]) {
                json c = fileRecord(1, item["path"], "IMG_1.jpg");
                c.update({{"is_keeper", false},
                          {"protected", false},
                          {"verdict", "keep"},
                          {"score", 0.1},
                          {"confidence", 0.5},
                          {"reasons", json::array()},
                          {"idle_days", 1.0},
                          {"memory", 0.7}});
                rows.push_back({{"was", "review"}, {"row", c}});
            }
            return {{"ok", {{"stored", rows.size()}, {"rows", rows}}}};
        }
        // An operation the library does not know gets an error that names it, instead of an empty
        // success.
        return {{"error", "unknown op: " + op}};
    }
};

// open() starts the app over the library above, shows a window holding only the Memories page and
// picks up the page's model. Tests then drive the model or click, and check both the page and the
// requests the core received.
class MemoriesView : public StateTest {
  protected:
    void SetUp() override {
        StateTest::SetUp();
        warnings = std::make_unique<TestEnv::WarningCollector>();
        // The lambda calls the fixture's own library, not a copy, so changes made in the middle of
        // a test reach later requests. It is set before any test starts the app, so the first
        // request is answered by it too.
        state().answer = [this](const json& r) { return library(r); };
    }

    void TearDown() override {
        // Releases a "memories" request that may still be sleeping in the library, for instance
        // after a failed assertion; without this its loop would never end.
        hold = false;
        // From the outside in: the window, the engine that made its contents, and then the app
        // they use. The warnings are checked last, so those raised on closing count.
        window.reset();
        engine.reset();
        StateTest::TearDown();
        EXPECT_TRUE(warnings->warnings().isEmpty())
            << warnings->warnings().join(QLatin1Char('\n')).toStdString();
        warnings.reset();
    }

    // `args` are the app's launch arguments, such as "-memoriesTab" followed by a tab's name.
    // Returns null when the window could not be shown, and `model` is then not set.
    QQuickWindow* open(QSize size = QSize(900, 640), const QStringList& args = {}) {
        AppState& s = start(args);
        engine = std::make_unique<QQmlApplicationEngine>();
        // Must precede showHost, which creates the page in this engine.
        app.provideViews(*engine);
        window.reset(QuickProbe::showHost(
            *engine,
            "import QtQuick\nimport Plenko\nWindow { property alias appState: page.appState\n"
            "  color: Theme.window\n  MemoriesView { id: page; objectName: \"memoriesView\"; anchors.fill: "
            "parent } }",
            QStringLiteral("MemoriesViewHost.qml"), &s, size));
        if (!window) return nullptr;
        // The page owns its model, so this pointer holds only while the window does; each open()
        // fetches it again.
        model = find(window.get(), "memoriesView")->property("model").value<MemoriesModel*>();
        return window.get();
    }

    // Answers arrive later, through the event loop, so the page's state is polled for up to 5
    // seconds and never read straight after an action.
    bool waitContent(const QString& content) {
        return QTest::qWaitFor([&] { return model->content() == content; }, 5000);
    }

    Library library;
    // Atomic because the core answers on another thread: the library's loop reads the flag there
    // while the test sets it here.
    std::atomic<bool> hold{false};
    std::unique_ptr<TestEnv::WarningCollector> warnings;
    std::unique_ptr<QQmlApplicationEngine> engine;
    std::unique_ptr<QQuickWindow> window;
    MemoriesModel* model = nullptr;
};

TEST_F(MemoriesView, LoadingThenOnThisDayWithTheStrip) {
    // Set up before open(), or the first answer could arrive before the loading state has been
    // looked at.
    library.hold = &hold;
    hold = true;
    QQuickWindow* w = open();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(model->content(), QStringLiteral("loading"));
    EXPECT_TRUE(find(w, "memoriesLoading")->isVisible());
    EXPECT_EQ(model->subtitle(), QString());
    // The strip's numbers come from "vision_stats", which is not held back, so the prompt appears
    // while the lists are still loading. It may not exist at first, hence the check for null.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return find(w, "visualPrompt") && find(w, "visualPrompt")->isVisible(); }));
    save(w, QStringLiteral("MemoriesViewTest-loading.png"));

    hold = false;
    ASSERT_TRUE(waitContent(QStringLiteral("browser")));
    EXPECT_EQ(model->tab(), MemoriesModel::Tab::onThisDay);
    EXPECT_EQ(model->subtitle(), QStringLiteral("This week, in earlier years"));
    // The twelve files of "On This Day", the tab shown when no launch argument names one.
    EXPECT_EQ(model->items().size(), 12);
    EXPECT_EQ(
        text(find(w, "visualPrompt")),
        QStringLiteral("Plenko hasn't looked at 1,250 photos and videos yet. Memories and Search get better "
                       "once it has."));
    EXPECT_TRUE(find(w, "visualLook")->isVisible());
    ASSERT_TRUE(QTest::qWaitFor([&] { return imagesLoaded(w); }, 10000)) << "the thumbnails' type symbols";
    save(w, QStringLiteral("MemoriesViewTest-strip.png"));
}

// Uses the strip's model alone, with no page around it, so that the state before it has an
// analyser can be seen.
TEST_F(MemoriesView, StripShowsThePromptOnlyOnceItIsHandedTheAnalyser) {
    AppState& s = start({});
    VisualStatusModel strip;
    strip.setAppState(&s);
    // Without an analyser the counts load, but there is no pass to show and no prompt.
    ASSERT_TRUE(QTest::qWaitFor([&] { return strip.stats().has_value(); }, 5000));
    // The counts are there by now, so it is the missing analyser, and not missing numbers, that
    // keeps the prompt away.
    EXPECT_EQ(strip.mode(), QStringLiteral("none"));
    EXPECT_EQ(strip.promptText(), QString());
    EXPECT_EQ(strip.progressTotal(), 1);

    QSignalSpy handed(&strip, &VisualStatusModel::analyzerChanged);
    strip.setAnalyzer(&app.root().visual());
    EXPECT_EQ(handed.size(), 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return strip.mode() == QStringLiteral("prompt"); }, 5000));
    EXPECT_EQ(strip.promptText(), VisualStatusModel::prompt(1250));

    // Taking the analyser away acts at once, so the mode is read without waiting.
    strip.setAnalyzer(nullptr);
    EXPECT_EQ(strip.mode(), QStringLiteral("none"));
}

TEST_F(MemoriesView, YearsAskForTheNewestYearThenTheChosenOne) {
    QQuickWindow* w = open(QSize(900, 640), {QStringLiteral("-memoriesTab"), QStringLiteral("timeline")});
    ASSERT_NE(w, nullptr);
    // The first answer has no files for a year, so items appear only once the second request, the
    // one naming a year, has been answered.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model->items().isEmpty(); }, 5000));
    EXPECT_EQ(model->content(), QStringLiteral("years"));
    const std::vector<json> asked = requestsOf("memories");
    ASSERT_GE(asked.size(), 2u);
    // The page cannot know the newest year beforehand: it asks without one, then takes 2025 from
    // the list it gets.
    EXPECT_FALSE(asked[0].contains("year"));
    EXPECT_EQ(asked[1]["year"], 2025);
    EXPECT_EQ(model->yearValue(), 2025);
    EXPECT_EQ(model->subtitle(), QStringLiteral("1,204 photos & videos across 3 years"));
    const QVariantList years = model->years();
    ASSERT_EQ(years.size(), 3);
    // The fraction is not a share of the total: 900 of 1,204 would be about 0.75, yet the bar of
    // the largest year is full.
    EXPECT_DOUBLE_EQ(years[0].toMap()[QStringLiteral("fraction")].toDouble(), 1.0);
    EXPECT_EQ(years[0].toMap()[QStringLiteral("countsText")].toString(),
              QStringLiteral("850 photos \u00b7 50 videos"));
    // A kind with no files is left out, so 2021 says nothing about videos.
    EXPECT_EQ(years[1].toMap()[QStringLiteral("countsText")].toString(), QStringLiteral("300 photos"));
    EXPECT_EQ(years[2].toMap()[QStringLiteral("yearText")].toString(), QStringLiteral("2016"));
    EXPECT_EQ(visible(w, "yearRow").size(), 3);
    ASSERT_TRUE(QTest::qWaitFor([&] { return imagesLoaded(w); }, 10000));
    save(w, QStringLiteral("MemoriesViewTest-years.png"));

    // With the record emptied, the first request seen afterwards is the one the click caused.
    clearRequests();
    click(w, visible(w, "yearRow")[1]);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !requestsOf("memories").empty(); }));
    EXPECT_EQ(requestsOf("memories")[0]["year"], 2021);
    ASSERT_TRUE(resizeTo(w, QSize(620, 460)));
    save(w, QStringLiteral("MemoriesViewTest-years-small.png"));
}

// After a restart the Years tab said "30 items · 24.1 MB" over an empty grid until its layout
// was toggled: the browser showed the rows of the layout stored for Browse (a list there), not
// of its own.
TEST_F(MemoriesView, TheYearsFilesShowWhateverLayoutBrowseKeeps) {
    // The browser keeps its layouts in the user's settings.
    const QString browseKey = QStringLiteral("layout.browse");
    // The page has to show its grid whichever layout Browse has stored; "list" is the case that
    // tells the two settings apart, "grid" the one where they agree.
    for (const char* browse : {"list", "grid"}) {
        SCOPED_TRACE(browse);
        // Written before open(), so that the page finds it when it starts.
        Defaults::standard().set(browseKey, QString::fromLatin1(browse));
        QQuickWindow* w = open(QSize(900, 640), {QStringLiteral("-memoriesTab"), QStringLiteral("timeline")});
        ASSERT_NE(w, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return model->items().size() == 8; }, 5000));
        QQuickItem* grid = find(w, "grid");
        ASSERT_NE(grid, nullptr);
        // The model having its eight items is not enough, as the grid can stay empty over them; so
        // the grid's own count and visibility are checked.
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return grid->isVisible() && grid->property("count").toInt() == 8; }, 5000))
            << grid->property("count").toInt();
        EXPECT_FALSE(find(w, "table")->isVisible());
        // Each round needs a fresh start, so everything open() made is taken down here, window
        // first and app after the engine, and the defaults go with it.
        window.reset();
        engine.reset();
        app.reset();
        defaults.reset();
    }
    // The key lives in the standard settings, outside the fixture, so it is removed by hand.
    Defaults::standard().remove(browseKey);
}

TEST_F(MemoriesView, AnEmptyIndexInEveryTab) {
    library.years = json::array();
    QQuickWindow* w = open();
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(waitContent(QStringLiteral("emptyIndex")));
    EXPECT_TRUE(find(w, "memoriesEmptyIndex")->isVisible());
    save(w, QStringLiteral("MemoriesViewTest-empty.png"));
    // "On This Day" was checked above as the opening tab; these are the other three. Even Search
    // gives way to the empty state once the index is known to be empty.
    for (const char* tab : {"timeline", "ilvo", "search"}) {
        model->setTabName(QString::fromLatin1(tab));
        EXPECT_TRUE(waitContent(QStringLiteral("emptyIndex"))) << tab;
    }
    // The last tab chosen is stored under the same key the launch argument uses.
    EXPECT_EQ(defaults->string(QStringLiteral("memoriesTab")), QStringLiteral("search"));
}

TEST_F(MemoriesView, FavoritesEmptyAndAFailedReloadKeepsTheLists) {
    QQuickWindow* w = open(QSize(620, 460), {QStringLiteral("-memoriesTab"), QStringLiteral("ilvo")});
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(waitContent(QStringLiteral("ilvoEmpty")));
    EXPECT_EQ(model->subtitle(),
              QStringLiteral("Photos that look personal. Plenko never suggests them for trash."));
    // No Ilvo model has been written in this test, so the button offers the set-up.
    EXPECT_EQ(text(find(w, "ilvoAction")), QStringLiteral("Set Up Ilvo"));
    save(w, QStringLiteral("MemoriesViewTest-favorites-small.png"));

    model->setTabName(QStringLiteral("onThisDay"));
    ASSERT_TRUE(waitContent(QStringLiteral("browser")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->items().size() == 12; }));
    // One path is the first of the twelve files and the other is not listed at all. Both are
    // accepted, which gives the later reloads something to drop or to keep.
    model->setSelection({QStringLiteral("/home/ann/Pictures/IMG_4100.jpg"), QStringLiteral("/gone.jpg")});
    library.failMemories = true;
    clearRequests();
    // A new revision tells the page that the index has changed and makes it reload.
    app->setRevision(app->revision() + 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !requestsOf("memories").empty(); }));
    // The request has been seen but its error may still be on the way; the pause lets it arrive,
    // so that the unchanged lists below mean something.
    QTest::qWait(50);
    EXPECT_EQ(model->items().size(), 12);
    EXPECT_EQ(model->selection().size(), 2);
    // A reload that succeeds keeps only what is still listed.
    library.failMemories = false;
    app->setRevision(app->revision() + 1);
    // "/gone.jpg" is dropped because the new lists do not hold it, which takes the selection from
    // two to one.
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->selection().size() == 1; }));
}

// A memory found by an Ilvo run reloads the page while Favorites is shown, and only then: the
// run's end (a new revision) reloads every tab once, the memory Favorites once more.
TEST_F(MemoriesView, AMemoryFoundByIlvoReloadsFavorites) {
    for (const char* tab : {"ilvo", "onThisDay"}) {
        const bool favorites = std::string(tab) == "ilvo";
        {
            // The core's thread reads the library under this lock, so changes made while the app
            // may be running need it too. The first round leaves a favorite and a used-up batch
            // behind, and both must be gone before the next one.
            QMutexLocker l(&state().lock);
            library.ilvo = json::array();
            library.ilvoBatches = 0;
        }
        QQuickWindow* w = open(QSize(900, 640), {QStringLiteral("-memoriesTab"), QString::fromLatin1(tab)});
        ASSERT_NE(w, nullptr) << tab;
        ASSERT_TRUE(waitContent(favorites ? QStringLiteral("ilvoEmpty") : QStringLiteral("browser"))) << tab;
        IlvoRunner* ilvo = &app.root().ilvo();
        // The runner looks for its model in a folder it names itself, so the fixture's files can
        // be written only after the app has started.
        IlvoFixture().write(ilvo->modelFolder(IlvoRunner::defaultModel()).toStdString());
        {
            QMutexLocker l(&state().lock);
            // Put in after the page has loaded and without a new revision, so Favorites stays
            // empty until something makes it reload.
            library.ilvo = json::array({file(200, "IMG_1.jpg", 1.6e9)});
        }
        // Lets requests left over from opening the page come in before the record is cleared;
        // counted later, they would spoil the exact number of loads.
        QTest::qWait(50);
        clearRequests();

        ilvo->start(false);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !ilvo->busy(); }, 20000)) << tab;
        EXPECT_EQ(ilvo->memoriesFound(), 1) << tab;
        const size_t loads = favorites ? 2 : 1;
        const int shown = favorites ? 1 : 12;
        // Waits for both the number of requests and the items, since a request is recorded before
        // its answer reaches the model.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return requestsOf("memories").size() == loads && model->items().size() == shown; }, 5000))
            << tab;
        QTest::qWait(100);  // no further reload
        EXPECT_EQ(requestsOf("memories").size(), loads) << tab;
        EXPECT_EQ(model->items().size(), shown) << tab;
        if (favorites) {
            EXPECT_EQ(model->content(), QStringLiteral("browser"));
        }
        window.reset();
        engine.reset();
        app.reset();
        defaults.reset();  // the next round's launch arguments
        QTest::qWait(20);
    }
}

TEST_F(MemoriesView, SearchOffersThePhotosPart) {
    QQuickWindow* w = open(QSize(900, 640), {QStringLiteral("-memoriesTab"), QStringLiteral("search")});
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(model->tabName(), QStringLiteral("search"))
        << defaults->string(QStringLiteral("memoriesTab")).value_or(QStringLiteral("none")).toStdString();
    EXPECT_EQ(model->content(), QStringLiteral("search"));
    EXPECT_EQ(model->searchBody(), QStringLiteral("offer"));
    // Search needs none of the lists, so opening on it asks for no memories. The index is
    // therefore not yet known to be empty or full, and the offer is shown.
    EXPECT_TRUE(requestsOf("memories").empty());
    // The catalogue knows the variant's bytes, so the button gives the download's size.
    EXPECT_TRUE(model->offerButton().startsWith(QStringLiteral("Download Photos Part (")))
        << model->offerButton().toStdString();
    EXPECT_TRUE(model->offerButton().endsWith(QStringLiteral(" MB)"))) << model->offerButton().toStdString();
    EXPECT_TRUE(find(w, "photoSearchField")->isVisible());
    save(w, QStringLiteral("MemoriesViewTest-search.png"));

    // Only blanks: nothing happens. A word with blanks: searched without them, and without the
    // vision tower the analyser's message comes back.
    model->setSearchText(QStringLiteral("  \t "));
    // Read without waiting: a search of nothing but blanks must not even start.
    model->runSearch();
    EXPECT_FALSE(model->searching());
    EXPECT_EQ(model->searchErrorText(), QString());
    // Fills in the text and starts the search itself, so no runSearch follows.
    model->useExample(QStringLiteral("birthday cake"));
    EXPECT_EQ(model->searchText(), QStringLiteral("birthday cake"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model->searching(); }));
    EXPECT_EQ(model->searchErrorText(),
              QStringLiteral(
                  "Install the Photos part of the meaning model in Settings \u2192 Search & AI to search "
                  "photos by content"));
}

// A model without its services offers nothing it cannot do: the Favorites action does nothing,
// the search says photo analysis is missing and the offer has no text. Handed the runner and the
// analyser, it offers the download and the analyser answers the search.
TEST_F(MemoriesView, WithoutItsServicesTheModelOffersNothingItCannotDo) {
    AppState& s = start({QStringLiteral("-memoriesTab"), QStringLiteral("search")});
    // Knows the app's state but has been given neither runner nor analyser. The app has all of
    // them, so the checks on app.root() show that none of the calls below got through to them.
    MemoriesModel bare;
    bare.setAppState(&s);
    EXPECT_EQ(bare.ilvoAction(), QStringLiteral("setUp"));
    bare.setUpIlvo();
    bare.askIlvo();
    EXPECT_FALSE(app.root().ilvo().busy());
    EXPECT_EQ(bare.searchBody(), QStringLiteral("offer"));
    EXPECT_EQ(bare.offerButton(), QString());
    EXPECT_EQ(bare.offerDescription(), QString());
    EXPECT_FALSE(bare.downloading());
    bare.installPhotos();
    EXPECT_FALSE(app.root().embed().downloading());
    bare.useExample(QStringLiteral("dog on the beach"));
    // Even without an analyser the search ends and leaves a message, so the page cannot stay busy.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !bare.searching(); }, 5000));
    EXPECT_EQ(bare.searchErrorText(), QStringLiteral("Photo analysis is not available"));

    // The services are handed over one at a time: the runner alone is enough for the offer's text,
    // while the search needs the analyser.
    bare.setEmbed(&app.root().embed());
    EXPECT_TRUE(bare.offerButton().startsWith(QStringLiteral("Download Photos Part (")))
        << bare.offerButton().toStdString();
    bare.setAnalyzer(&app.root().visual());
    // Searches again for the text the example left in the model.
    bare.runSearch();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !bare.searching(); }, 5000));
    EXPECT_EQ(bare.searchErrorText(),
              QStringLiteral(
                  "Install the Photos part of the meaning model in Settings \u2192 Search & AI to search "
                  "photos by content"));
}

// The rules are plain functions that take the time and the home folder as arguments, so the
// results do not hang on the clock or the user running the test.
TEST(MemoriesRules, ItemsAndTexts) {
    const double now = 1.8e9;
    // The seconds in 365.25 days.
    const double year = 31557600;
    // Ages are rounded to whole years, with the half going up: 1.4 gives one year and 1.5 gives
    // two. A file without a date gets the lowest age, "A year ago".
    EXPECT_EQ(MemoriesModel::ageText(now - 1.4 * year, now), QStringLiteral("A year ago"));
    EXPECT_EQ(MemoriesModel::ageText(now - 1.5 * year, now), QStringLiteral("2 years ago"));
    EXPECT_EQ(MemoriesModel::ageText(std::nullopt, now), QStringLiteral("A year ago"));

    FileItem undated;
    undated.path = QStringLiteral("/home/ann/Pictures/a.jpg");
    undated.name = QStringLiteral("a.jpg");
    const BrowserItem a =
        MemoriesModel::itemFor(MemoriesModel::Tab::onThisDay, undated, now, QStringLiteral("/home/ann"));
    EXPECT_EQ(a.badge, QStringLiteral("A year ago"));
    EXPECT_EQ(a.detail, QStringLiteral("\u2014"));
    // The Years tab badges the date itself, so without one there is no badge, where "On This Day"
    // falls back to an age.
    EXPECT_EQ(
        MemoriesModel::itemFor(MemoriesModel::Tab::timeline, undated, now, QStringLiteral("/home/ann")).badge,
        std::nullopt);
    const BrowserItem fav =
        MemoriesModel::itemFor(MemoriesModel::Tab::ilvo, undated, now, QStringLiteral("/home/ann"));
    EXPECT_EQ(fav.detail, QStringLiteral("~/Pictures"));

    FileItem dated = undated;
    dated.created = 1.7e9;
    dated.modified = 1.75e9;
    // The smaller of the two times wins, here the creation in November 2023 over a change in 2025.
    // The badge below ends in 2023 for the same reason.
    EXPECT_EQ(MemoriesModel::earliest(dated), 1.7e9);
    const BrowserItem y =
        MemoriesModel::itemFor(MemoriesModel::Tab::timeline, dated, now, QStringLiteral("/home/ann"));
    EXPECT_TRUE(y.badge.has_value());
    EXPECT_TRUE(y.badge->endsWith(QStringLiteral("2023")));
    EXPECT_EQ(y.born, 1.7e9);

    // One file in one year takes the singular for both nouns.
    EXPECT_EQ(MemoriesModel::yearsSubtitle({MemoryYear{2020, 1, 10, 1, 0}}),
              QStringLiteral("1 photo or video across 1 year"));
    EXPECT_EQ(MemoriesModel::countsText(MemoryYear{2020, 3, 10, 1, 2}),
              QStringLiteral("1 photo \u00b7 2 videos"));
    EXPECT_EQ(MemoriesModel::countsText(MemoryYear{2020, 0, 0, 0, 0}), QString());
    // An unknown name falls back to the first tab; the name Favorites goes by is "ilvo".
    EXPECT_EQ(MemoriesModel::tabFrom(QStringLiteral("favourites")), MemoriesModel::Tab::onThisDay);

    const QHash<QString, qint64> bytes{{QStringLiteral("text"), 300}, {QStringLiteral("vision"), 200}};
    // With no tower present both parts are needed, 300 + 200 = 500. With the text part already
    // there only the 200 of the vision part remain.
    EXPECT_EQ(MemoriesModel::downloadBytes(bytes, GemmaTowers()), 500);
    EXPECT_EQ(MemoriesModel::downloadBytes(bytes, GemmaTowers(GemmaTower::text)), 200);

    EXPECT_EQ(
        VisualStatusModel::prompt(1),
        QStringLiteral(
            "Plenko hasn't looked at 1 photo or video yet. Memories and Search get better once it has."));
    // With the flag set, the third number is taken from the first: 10 - 4 = 6. Without it the
    // second is taken, 10 - 10 = 0, and 10 - 12 stops at 0 instead of going negative.
    EXPECT_EQ(VisualStatusModel::pending({10, 10, 4}, true), 6);
    EXPECT_EQ(VisualStatusModel::pending({10, 10, 4}, false), 0);
    EXPECT_EQ(VisualStatusModel::pending({10, 12, 4}, false), 0);
}

}  // namespace
}  // namespace fake
