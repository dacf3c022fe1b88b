// The Browse page's model over a core whose replies the test holds and releases in the order
// it chooses, a meaning search it scripts and a clock it moves: what each change loads, the
// exact requests, newest-wins for folders and files (and the stale reply that arrives during a
// newer debounce), focus requests, selection pruning, the merge of name and meaning hits and
// the item lists.
#include <gtest/gtest.h>

#include <QCoroFuture>
#include <QFuture>
#include <QPromise>
#include <QSignalSpy>
#include <map>
#include <memory>

#include "BrowseFakes.h"
#include "BrowsePage.h"
#include "CoreError.h"
#include "JsonDecode.h"
#include "platform/ManualClock.h"

namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

// Every request waits until the test answers it.
class HeldCore final : public BrowseCore {
  public:
    struct Call {
        json request;
        std::shared_ptr<QPromise<json>> reply;
    };

    QCoro::Task<QList<FolderItem>> roots(json request) override {
        const json ok = co_await hold(std::move(request));
        co_return JsonDecode::decode<QList<FolderItem>>(ok);
    }
    QCoro::Task<FolderListing> folder(json request) override {
        const json ok = co_await hold(std::move(request));
        co_return JsonDecode::decode<FolderListing>(ok);
    }
    QCoro::Task<FilesPage> files(json request) override {
        const json ok = co_await hold(std::move(request));
        co_return JsonDecode::decode<FilesPage>(ok);
    }

    // Answers call `i` with {"ok": value} or, with `error`, fails it; then lets it resume.
    void answer(size_t i, const json& value, const char* error = nullptr) {
        ASSERT_LT(i, calls.size());
        calls[i].reply->addResult(error ? json{{"error", error}} : json{{"ok", value}});
        calls[i].reply->finish();
        QTest::qWait(5);
    }
    // The requests with this "op", in the order they were sent.
    std::vector<size_t> of(const std::string& op) const {
        std::vector<size_t> out;
        for (size_t i = 0; i < calls.size(); ++i)
            if (calls[i].request.value("op", "") == op) out.push_back(i);
        return out;
    }
    size_t last(const std::string& op) const { return of(op).back(); }

    std::vector<Call> calls;

  private:
    QCoro::Task<json> hold(json request) {
        auto promise = std::make_shared<QPromise<json>>();
        promise->start();
        QFuture<json> future = promise->future();
        calls.push_back({std::move(request), promise});
        const json reply = co_await future;
        if (reply.contains("error"))
            throw CoreError(QString::fromStdString(reply["error"].get<std::string>()));
        co_return reply["ok"];
    }
};

class ScriptedSearch final : public MeaningSearch {
  public:
    bool canSearch() const override { return textTower; }
    QCoro::Task<QList<FileItem>> search(QString text, QStringList kinds, std::optional<qint64> minSize,
                                        qint64 limit) override {
        asked.append(text);
        Q_UNUSED(kinds);
        Q_UNUSED(minSize);
        Q_UNUSED(limit);
        if (fails) throw CoreError(QStringLiteral("The model could not be loaded"));
        co_return hits;
    }
    bool textTower = false;
    bool fails = false;
    QList<FileItem> hits;
    QStringList asked;
};

json fileRow(const QString& path, qint64 size, std::optional<double> score = std::nullopt,
             std::optional<int> modality = std::nullopt) {
    json j = {{"id", qHash(path) % 100000},
              {"path", path},
              {"name", path.section('/', -1)},
              {"size", size},
              {"logical", size},
              {"is_package", false},
              {"dataless", false},
              {"kind", "document"},
              {"modified", 1.7e9}};
    if (score) j["score"] = *score;
    if (modality) j["modality"] = *modality;
    return j;
}

json folderRow(const QString& path, qint64 size, qint64 files) {
    return {{"path", path}, {"name", path.section('/', -1)}, {"size", size}, {"file_count", files}};
}

json filesPage(std::initializer_list<json> rows, qint64 total = -1) {
    json list = json::array();
    for (const json& r : rows) list.push_back(r);
    return {{"total", total < 0 ? qint64(list.size()) : total}, {"rows", list}};
}

QStringList paths(const QList<BrowserItem>& items) {
    QStringList out;
    for (const BrowserItem& i : items) out.append(i.path);
    return out;
}

class BrowsePageTest : public browsefake::BrowseStateTest {
  protected:
    BrowsePage& open() {
        start();
        BrowsePage::Deps deps;
        deps.state = app.get();
        deps.core = &core;
        deps.search = &search;
        deps.clock = &clock;
        deps.defaults = &store();
        page = std::make_unique<BrowsePage>(deps);
        page->show();
        return *page;
    }

    // Opens the page on one root whose listing has `folders` and `files`, all answered.
    BrowsePage& openOnRoot(const json& listing) {
        open();
        core.answer(core.last("roots"), json::array({folderRow(root, 50'000'000, 3)}));
        for (size_t i : core.of("folder")) core.answer(i, listing);
        return *page;
    }

    // Types `text` into the search field and lets the debounce pass.
    void type(const QString& text, std::chrono::milliseconds wait = 150ms) {
        page->setQuery(text);
        clock.advance(wait);
    }

    void TearDown() override {
        // Let the held requests end before the page and the state go.
        for (auto& c : core.calls)
            if (!c.reply->future().isFinished()) {
                c.reply->addResult(json{{"error", "test over"}});
                c.reply->finish();
            }
        QTest::qWait(5);
        page.reset();
        BrowseStateTest::TearDown();
    }

    HeldCore core;
    ScriptedSearch search;
    ManualClock clock;
    std::unique_ptr<BrowsePage> page;
    QString root = QStringLiteral("/data");
};

TEST_F(BrowsePageTest, NoIndex) {
    open();
    core.answer(core.last("roots"), json::array());
    EXPECT_TRUE(page->roots().isEmpty());
    EXPECT_FALSE(page->path().has_value());
    EXPECT_FALSE(page->listing().has_value());
    EXPECT_TRUE(page->items().isEmpty());
    EXPECT_FALSE(page->loading());
    EXPECT_TRUE(core.of("folder").empty());
}

TEST_F(BrowsePageTest, LargestRootOpensWithItsFolderItems) {
    open();
    core.answer(core.last("roots"),
                json::array({folderRow("/big", 20'000'000, 9), folderRow("/small", 10, 1)}));
    EXPECT_EQ(page->path(), std::optional<QString>("/big"));
    EXPECT_EQ(page->loadingBytes(), 20'000'000);
    EXPECT_TRUE(page->heavyLoad());
    EXPECT_TRUE(page->loading());
    ASSERT_FALSE(core.of("folder").empty());
    EXPECT_EQ(core.calls[core.last("folder")].request,
              json({{"op", "folder"}, {"path", "/big"}, {"limit", 400}}));
    const json listing = {
        {"folder", folderRow("/big", 20'000'000, 1202)},
        {"folders", json::array({folderRow("/big/one", 300, 1), folderRow("/big/many", 900, 1200)})},
        {"files", json::array({fileRow("/big/f.txt", 900), fileRow("/big/g.txt", 500)})}};
    for (size_t i : core.of("folder")) core.answer(i, listing);
    EXPECT_FALSE(page->loading());
    // Folders first, then files, then largest first with ties in that order.
    EXPECT_EQ(paths(page->items()), QStringList({"/big/many", "/big/f.txt", "/big/g.txt", "/big/one"}));
    EXPECT_EQ(page->items()[0].detail, std::optional<QString>("1,200 files"));
    EXPECT_EQ(page->items()[3].detail, std::optional<QString>("1 file"));
    EXPECT_TRUE(page->items()[0].isFolder);
    EXPECT_EQ(page->items()[0].kind, QStringLiteral("folder"));
    EXPECT_FALSE(page->items()[1].detail.has_value());
}

// A folder of hard links read "0 bytes · 8,000 files": its row now says its files share
// their bytes with another place, and a file with other names says so too.
TEST_F(BrowsePageTest, RowsOfLinkedFilesSaySo) {
    open();
    core.answer(core.last("roots"), json::array({folderRow("/h", 1000, 9)}));
    json modules = folderRow("/h/node_modules", 0, 8000);
    modules["linked_files"] = 8000;
    modules["linked_elsewhere"] = 117600000;
    json linked = fileRow("/h/index.js", 0);
    linked["links"] = 2;
    const json listing = {{"folder", folderRow("/h", 1000, 8002)},
                          {"folders", json::array({modules, folderRow("/h/src", 900, 1)})},
                          {"files", json::array({linked, fileRow("/h/own.txt", 100)})}};
    for (size_t i : core.of("folder")) core.answer(i, listing);
    std::map<QString, BrowserItem> items;
    for (const BrowserItem& item : page->items()) items[item.path] = item;
    EXPECT_EQ(items["/h/node_modules"].detail, QStringLiteral("8,000 files · all hard-linked"));
    EXPECT_TRUE(items["/h/node_modules"].help.value_or(QString()).contains(QStringLiteral("117.6 MB")));
    EXPECT_EQ(items["/h/src"].detail, QStringLiteral("1 file"));
    EXPECT_EQ(items["/h/src"].help, std::nullopt);
    EXPECT_EQ(items["/h/index.js"].detail, QStringLiteral("Hard-linked"));
    EXPECT_TRUE(items["/h/index.js"].help.value_or(QString()).startsWith(QStringLiteral("Shares its bytes")));
    EXPECT_EQ(items["/h/own.txt"].detail, std::nullopt);
    EXPECT_EQ(items["/h/own.txt"].help, std::nullopt);
}

// Back in the folders, a search typed for the file list is cleared: the folder list does not
// follow it, and the field must not say it does.
TEST_F(BrowsePageTest, TheFoldersClearTheSearch) {
    openOnRoot({{"folders", json::array()}, {"files", json::array()}});
    page->setQuery(QStringLiteral("node_modules"));
    ASSERT_EQ(page->scope(), BrowsePage::Scope::files);
    QSignalSpy cleared(page.get(), &BrowsePage::queryChanged);
    page->setScope(BrowsePage::Scope::folders);
    EXPECT_EQ(page->query(), QString());
    EXPECT_EQ(cleared.count(), 1);
    // The All Files scope chosen by hand keeps an empty search; a new search moves to it again.
    page->setScope(BrowsePage::Scope::files);
    EXPECT_EQ(page->query(), QString());
    page->setQuery(QStringLiteral("a"));
    EXPECT_EQ(page->scope(), BrowsePage::Scope::files);
}

TEST_F(BrowsePageTest, TypingDebouncesOneExactFilesRequest) {
    openOnRoot({{"folders", json::array()}, {"files", json::array()}});
    page->setLimit(1500);
    page->setQuery(QStringLiteral("a"));
    EXPECT_EQ(page->scope(), BrowsePage::Scope::files);
    EXPECT_EQ(page->limit(), 500);
    EXPECT_TRUE(page->loadingFiles());
    clock.advance(100ms);
    page->setQuery(QStringLiteral("ab"));  // within the debounce: the first request is never sent
    clock.advance(149ms);
    EXPECT_TRUE(core.of("files").empty());
    clock.advance(1ms);
    ASSERT_EQ(core.of("files").size(), 1u);
    EXPECT_EQ(core.calls[core.last("files")].request,
              json({{"op", "files"}, {"limit", 500}, {"sort", "size"}, {"library", true}, {"q", "ab"}}));
    core.answer(core.last("files"), filesPage({fileRow("/data/ab.txt", 7)}, 41));
    EXPECT_FALSE(page->loadingFiles());
    EXPECT_EQ(page->total(), 41);
    EXPECT_EQ(paths(page->items()), QStringList{"/data/ab.txt"});

    // Every filter goes into the request; "Show More" past what the core gives for one request
    // asks for the rest from where the first slice ends.
    page->setKinds({QStringLiteral("image"), QStringLiteral("video")});
    page->setMinSizeMB(10);
    page->setIdleDays(30);
    page->setDupesOnly(true);
    EXPECT_TRUE(page->heavyLoad());
    page->setLimit(page->limit() + 5000);
    clock.advance(150ms);
    const json filters = {
        {"sort", "size"},        {"library", true},   {"q", "ab"},        {"kinds", {"image", "video"}},
        {"minSize", 10'000'000}, {"minIdleDays", 30}, {"dupesOnly", true}};
    json first = {{"op", "files"}, {"limit", 5000}};
    first.update(filters);
    EXPECT_EQ(core.calls[core.last("files")].request, first);
    json rows = json::array();
    for (int i = 0; i < 5000; ++i) rows.push_back(fileRow(QStringLiteral("/data/r%1").arg(i), 9000 - i));
    core.answer(core.last("files"), {{"total", 7000}, {"rows", rows}});
    EXPECT_TRUE(page->loadingFiles());
    json second = {{"op", "files"}, {"limit", 500}, {"offset", 5000}};
    second.update(filters);
    EXPECT_EQ(core.calls[core.last("files")].request, second);
    core.answer(core.last("files"), filesPage({fileRow("/data/s0", 5), fileRow("/data/s1", 4)}, 7000));
    EXPECT_FALSE(page->loadingFiles());
    EXPECT_EQ(page->files().size(), 5002);
    EXPECT_EQ(page->files().back().path, QStringLiteral("/data/s1"));
    EXPECT_EQ(page->total(), 7000);
    page->setMinSizeMB(9);
    EXPECT_FALSE(page->heavyLoad());
}

TEST_F(BrowsePageTest, AnOlderReplyDuringANewerDebounceIsDropped) {
    // The fault: the generation moved on only when the newer load was sent, so an older reply
    // arriving during its debounce showed stale rows, hid the spinner and pruned the selection.
    openOnRoot({{"folders", json::array()}, {"files", json::array()}});
    type(QStringLiteral("a"));
    const size_t older = core.last("files");
    core.answer(older, filesPage({fileRow("/data/a1", 5), fileRow("/data/a2", 4), fileRow("/data/a3", 3)}));
    page->setSelection({"/data/a1", "/data/a2", "/data/a3"});
    type(QStringLiteral("ab"));
    const size_t newer = core.last("files");
    page->setQuery(QStringLiteral("abc"));  // a third load is sleeping now
    core.answer(newer, filesPage({fileRow("/data/ab", 9)}));
    EXPECT_TRUE(page->items().isEmpty());
    EXPECT_TRUE(page->loadingFiles());
    EXPECT_EQ(page->selection().size(), 3);
    clock.advance(150ms);
    core.answer(core.last("files"), filesPage({fileRow("/data/a2", 4), fileRow("/data/a3", 3)}));
    EXPECT_FALSE(page->loadingFiles());
    EXPECT_EQ(paths(page->items()), QStringList({"/data/a2", "/data/a3"}));
    // Narrowing the filter left two of the three selected rows.
    EXPECT_EQ(page->selection(), QStringList({"/data/a2", "/data/a3"}));
}

TEST_F(BrowsePageTest, FailedFileLoadKeepsRowsAndClearsLoading) {
    openOnRoot({{"folders", json::array()}, {"files", json::array()}});
    type(QStringLiteral("a"));
    core.answer(core.last("files"), filesPage({fileRow("/data/a", 5)}));
    app->setRevision(app->revision() + 1);  // the index changed: roots, folder and files reload
    clock.advance(150ms);
    EXPECT_TRUE(page->loadingFiles());
    core.answer(core.last("files"), json(), "database not open");
    EXPECT_FALSE(page->loadingFiles());
    EXPECT_EQ(paths(page->items()), QStringList{"/data/a"});
    EXPECT_GE(core.of("roots").size(), 2u);
}

TEST_F(BrowsePageTest, NewestFolderWins) {
    openOnRoot({{"folders", json::array({folderRow("/data/a", 10, 1), folderRow("/data/b", 20, 1)})},
                {"files", json::array()}});
    for (bool reversed : {false, true}) {
        SCOPED_TRACE(reversed);
        page->go(QStringLiteral("/data/a"));
        const size_t first = core.last("folder");
        page->go(QStringLiteral("/data/b"));
        const size_t second = core.last("folder");
        EXPECT_TRUE(page->loadingFolder());
        const json a = {{"folders", json::array()}, {"files", json::array({fileRow("/data/a/x", 1)})}};
        const json b = {{"folders", json::array()}, {"files", json::array({fileRow("/data/b/y", 1)})}};
        if (reversed) {
            core.answer(second, b);
            core.answer(first, a);
        } else {
            core.answer(first, a);
            EXPECT_TRUE(page->loadingFolder());
            core.answer(second, b);
        }
        EXPECT_EQ(paths(page->items()), QStringList{"/data/b/y"});
        EXPECT_FALSE(page->loadingFolder());
        page->go(QStringLiteral("/data"));
        core.answer(core.last("folder"),
                    {{"folders", json::array({folderRow("/data/a", 10, 1), folderRow("/data/b", 20, 1)})},
                     {"files", json::array()}});
    }
    // The folder already shown: it empties and loads again.
    const size_t before = core.of("folder").size();
    page->setSelection({"/data/a"});
    page->go(QStringLiteral("/data"));
    EXPECT_FALSE(page->listing().has_value());
    EXPECT_TRUE(page->selection().isEmpty());
    EXPECT_TRUE(page->loadingFolder());
    EXPECT_EQ(core.of("folder").size(), before + 1);
    core.answer(core.last("folder"), {{"folders", json::array()}, {"files", json::array()}});
    EXPECT_FALSE(page->loadingFolder());
    EXPECT_TRUE(page->listing().has_value());
}

TEST_F(BrowsePageTest, FocusRequestsAreConsumed) {
    openOnRoot({{"folders", json::array()}, {"files", json::array()}});
    app->setFocusPath(QStringLiteral("/elsewhere"));  // not in the index: still consumed
    QTest::qWait(5);
    EXPECT_FALSE(app->focusPath().has_value());
    EXPECT_EQ(page->path(), std::optional<QString>("/elsewhere"));
    EXPECT_EQ(page->loadingBytes(), 0);
    page->setScope(BrowsePage::Scope::folders);
    // Both at once: the kinds win the scope.
    app->setFocusKinds(QStringList{QStringLiteral("image")});
    app->setFocusPath(QStringLiteral("/data"));
    QTest::qWait(5);
    EXPECT_EQ(page->scope(), BrowsePage::Scope::files);
    EXPECT_EQ(page->kinds(), QStringList{QStringLiteral("image")});
    EXPECT_FALSE(app->focusPath().has_value());
    EXPECT_FALSE(app->focusKinds().has_value());
    EXPECT_EQ(page->path(), std::optional<QString>("/data"));
}

TEST_F(BrowsePageTest, MeaningSearchMergesNameHits) {
    search.textTower = true;
    openOnRoot({{"folders", json::array()}, {"files", json::array()}});
    EXPECT_TRUE(page->contentsOn());
    page->setScope(BrowsePage::Scope::files);
    clock.advance(300ms);
    EXPECT_TRUE(page->items().isEmpty());  // an empty query asks nothing
    EXPECT_EQ(page->total(), 0);
    EXPECT_FALSE(page->loadingFiles());
    EXPECT_TRUE(core.of("files").empty());

    FileItem beach = JsonDecode::decode<FileItem>(fileRow("/data/beach.jpg", 50, 0.834, 1));
    FileItem song = JsonDecode::decode<FileItem>(fileRow("/data/song.mp3", 40, 0.5, 2));
    FileItem odd = JsonDecode::decode<FileItem>(fileRow("/data/odd", 30, std::nullopt, 7));
    search.hits = {beach, song, odd};
    page->setQuery(QStringLiteral("beach"));
    clock.advance(150ms);
    EXPECT_TRUE(core.of("files").empty());  // the meaning debounce is longer
    clock.advance(150ms);
    ASSERT_EQ(core.of("files").size(), 1u);
    EXPECT_EQ(core.calls[core.last("files")].request,
              json({{"op", "files"}, {"q", "beach"}, {"limit", 5}, {"sort", "size"}, {"library", true}}));
    core.answer(core.last("files"),
                filesPage({fileRow("/data/beach.jpg", 50), fileRow("/data/beach.txt", 2)}));
    EXPECT_EQ(search.asked, QStringList{"beach"});
    EXPECT_EQ(paths(page->items()),
              QStringList({"/data/beach.jpg", "/data/beach.txt", "/data/song.mp3", "/data/odd"}));
    EXPECT_EQ(page->total(), 4);
    EXPECT_EQ(page->items()[0].detail, std::optional<QString>("Name match"));
    EXPECT_EQ(page->items()[0].symbol, std::optional<QString>("textformat"));
    EXPECT_EQ(page->items()[2].detail, std::optional<QString>("50% match"));
    EXPECT_EQ(page->items()[2].symbol, std::optional<QString>("waveform"));
    EXPECT_FALSE(page->items()[3].detail.has_value());
    EXPECT_FALSE(page->items()[3].symbol.has_value());

    // A failing model: the name hits alone, no message.
    search.fails = true;
    page->setQuery(QStringLiteral("beac"));
    clock.advance(300ms);
    core.answer(core.last("files"), filesPage({fileRow("/data/beach.jpg", 50)}));
    EXPECT_EQ(paths(page->items()), QStringList{"/data/beach.jpg"});
    EXPECT_FALSE(app->hasError());

    // By names, the same page lists all files by size and marks nothing.
    page->setFindScope(BrowsePage::FindScope::names);
    page->setQuery(QString());
    clock.advance(150ms);
    EXPECT_EQ(core.calls[core.last("files")].request,
              json({{"op", "files"}, {"limit", 500}, {"sort", "size"}, {"library", true}}));
    core.answer(core.last("files"), filesPage({fileRow("/data/beach.jpg", 50, 0.9, 1)}));
    EXPECT_FALSE(page->items()[0].detail.has_value());
    EXPECT_FALSE(page->items()[0].symbol.has_value());
}

TEST_F(BrowsePageTest, StoredSettings) {
    store().set(QStringLiteral("browse.scope"), QStringLiteral("files"));
    store().set(QStringLiteral("browse.mode"), QStringLiteral("nonsense"));
    store().set(QStringLiteral("tileSize"), 210.0);
    open();
    EXPECT_EQ(page->scope(), BrowsePage::Scope::files);
    EXPECT_EQ(page->mode(), BrowsePage::Mode::map);
    EXPECT_EQ(page->tileSize(), 210.0);
    page->setModeName(QStringLiteral("grid"));
    page->setScopeName(QStringLiteral("folders"));
    EXPECT_EQ(store().string(QStringLiteral("browse.mode")), std::optional<QString>("grid"));
    EXPECT_EQ(store().string(QStringLiteral("browse.scope")), std::optional<QString>("folders"));
    EXPECT_FALSE(page->loadingFiles());  // nothing loads for files in the folder scope
}

}  // namespace
