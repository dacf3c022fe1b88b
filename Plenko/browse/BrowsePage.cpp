/*
 * Holds the browse page's state and turns it into rows for two scopes: the content of one folder,
 * and a filtered file list. Setters store a value, signal it and start a load if the page is shown
 * and the rows depend on it. Replies go through setListing() or setFiles() to rebuildItems(),
 * which makes the rows for the view. Folder and file loads are coroutines that take a number from
 * m_folderGen or m_fileGen; before storing a reply they stop if the page is gone or a newer number
 * has been given out.
 */
#include "BrowsePage.h"

#include <algorithm>
#include <cmath>

#include "AppState.h"
#include "BrowseSettings.h"
#include "BrowseTexts.h"
#include "BrowserSort.h"
#include "Defaults.h"
#include "EmbedRunner.h"
#include "Fmt.h"
#include "JsonQt.h"

namespace {

using json = nlohmann::json;

// Keys of the stored choices; renaming one drops what users have saved under it.
const QString kScopeKey = QStringLiteral("browse.scope");
const QString kModeKey = QStringLiteral("browse.mode");
const QString kTileKey = QStringLiteral("tileSize");
const QString kTipKey = QStringLiteral("browseSearchTipDismissed");

// The row limit that a changed filter goes back to.
constexpr qint64 kPage = 500;
// The most rows the core gives for one "files" request.
constexpr qint64 kCoreRows = 5000;
// Decimal megabytes: a minimum of 10 asks for 10,000,000 bytes.
constexpr qint64 kMegabyte = 1'000'000;

// The stored names of an enum's values, indexed by the value's number. Their order must follow the
// enum, and a value without a name here would make nameOf() read past the end.
template <class E>
struct Names;
template <>
struct Names<BrowsePage::Scope> {
    static constexpr const char* all[] = {"folders", "files"};
};
template <>
struct Names<BrowsePage::Mode> {
    static constexpr const char* all[] = {"map", "list", "grid"};
};
template <>
struct Names<BrowsePage::FindScope> {
    static constexpr const char* all[] = {"contents", "names"};
};

template <class E>
QString nameOf(E value) {
    return QString::fromLatin1(Names<E>::all[int(value)]);
}

// The reverse of nameOf(): the position of the name becomes the value, so "list" gives Mode(1). An
// unknown name gives none, which callers ignore or replace with a default.
template <class E>
std::optional<E> parse(const QString& name) {
    int i = 0;
    for (const char* n : Names<E>::all) {
        if (name == QLatin1String(n)) return E(i);
        ++i;
    }
    return std::nullopt;
}

// The symbol of a meaning hit by its modality.
std::optional<QString> modalitySymbol(const std::optional<qint64>& modality) {
    // An absent modality equals none of these numbers and so ends up without a symbol.
    if (modality == 0) return QStringLiteral("doc.text.magnifyingglass");
    if (modality == 1) return QStringLiteral("photo");
    if (modality == 2) return QStringLiteral("waveform");
    return std::nullopt;
}

}  // namespace

// A core or search passed in is used as it is; otherwise the page makes its own from the app state
// or the embedder and owns it. If that is not possible either, the pointer stays null and the
// loads treat it as no answer.
BrowsePage::BrowsePage(Deps deps, QObject* parent)
    : QObject(parent),
      m_state(deps.state),
      m_core(deps.core),
      m_search(deps.search),
      m_clock(deps.clock ? *deps.clock : DelayClock::system()),
      m_defaults(deps.defaults ? *deps.defaults : Defaults::standard()) {
    if (!m_core && m_state && m_state->core()) {
        m_ownCore = BrowseCore::over(*m_state->core());
        m_core = m_ownCore.get();
    }
    if (!m_search && deps.embed) {
        m_ownSearch = MeaningSearch::over(*deps.embed);
        m_search = m_ownSearch.get();
    }
    m_scope = parse<Scope>(m_defaults.string(kScopeKey).value_or(QString())).value_or(Scope::folders);
    m_mode = parse<Mode>(m_defaults.string(kModeKey).value_or(QString())).value_or(Mode::map);
    // An unset or non-numeric value leaves the initial tile size in place.
    const QVariant tile = m_defaults.object(kTileKey);
    bool isNumber = false;
    const double size = tile.toDouble(&isNumber);
    if (isNumber) m_tileSize = size;
    m_tipDismissed = m_defaults.boolValue(kTipKey, false);
    // Has to follow the setup of m_search, which the key depends on through contentsOn(). The
    // first filter change is compared with this.
    m_lastFilterKey = filterKey();
    // A tile size chosen in a file browser shows here too.
    connect(&BrowseSettings::instance(), &BrowseSettings::changed, this, [this](const QString& key) {
        if (key != kTileKey) return;
        bool isNumber = false;
        const double size = m_defaults.object(kTileKey).toDouble(&isNumber);
        // An equal size ends here, so a change made by this page is not signalled twice.
        if (!isNumber || size == m_tileSize) return;
        m_tileSize = size;
        emit tileSizeChanged();
    });
}

BrowsePage::~BrowsePage() {
    // The timer's callback holds a plain `this`, so it must not fire after the page is gone.
    if (m_debounce) m_clock.cancel(*m_debounce);
}

// Stops only the app state's signals; a load or delay under way runs on. Disconnecting also keeps
// a later show() from connecting twice.
void BrowsePage::hide() {
    if (!m_shown) return;
    m_shown = false;
    if (m_state) disconnect(m_state, nullptr, this, nullptr);
}

void BrowsePage::show() {
    if (m_shown) return;
    m_shown = true;
    if (m_state) {
        connect(m_state, &AppState::revisionChanged, this, [this] {
            indexTask(this);
            restartFileList();
        });
        // Queued, so that requests set together (a path and kinds) are taken together.
        connect(m_state, &AppState::focusPathChanged, this, &BrowsePage::applyFocus, Qt::QueuedConnection);
        connect(m_state, &AppState::focusKindsChanged, this, &BrowsePage::applyFocus, Qt::QueuedConnection);
    }
    // indexTask() also takes focus requests that were set before the page was shown.
    indexTask(this);
    restartFileList();
}

// --- stored state

void BrowsePage::setScope(Scope scope) {
    if (m_scope == scope) return;
    m_scope = scope;
    m_defaults.set(kScopeKey, scopeName());
    // The folder list is never filtered by the search, so the field must not keep a search that
    // no longer applies.
    if (scope == Scope::folders && !m_query.isEmpty()) {
        m_query.clear();
        emit queryChanged();
        // The scope is already folders, so the restart this leads to sends no request and just
        // turns the loading sign off.
        filterChanged();
    }
    emit scopeChanged();
    emit loadingChanged();
    // The selected paths belong to the rows of the old scope.
    setSelection({});
    rebuildItems();
    if (m_shown) restartFileList();
}

QString BrowsePage::scopeName() const {
    return nameOf(m_scope);
}

void BrowsePage::setScopeName(const QString& name) {
    if (auto s = parse<Scope>(name)) setScope(*s);
}

void BrowsePage::setMode(Mode mode) {
    if (m_mode == mode) return;
    m_mode = mode;
    m_defaults.set(kModeKey, modeName());
    emit modeChanged();
}

QString BrowsePage::modeName() const {
    return nameOf(m_mode);
}

void BrowsePage::setModeName(const QString& name) {
    if (auto m = parse<Mode>(name)) setMode(*m);
}

void BrowsePage::setTileSize(double size) {
    if (m_tileSize == size) return;
    m_tileSize = size;
    m_defaults.set(kTileKey, size);
    emit tileSizeChanged();
    // Comes after the value is stored, because the listener in the constructor reads it back from
    // the defaults.
    BrowseSettings::instance().written(kTileKey);
}

void BrowsePage::setTipDismissed(bool dismissed) {
    if (m_tipDismissed == dismissed) return;
    m_tipDismissed = dismissed;
    m_defaults.set(kTipKey, dismissed);
    emit tipDismissedChanged();
}

void BrowsePage::setQuery(const QString& query) {
    if (m_query == query) return;
    m_query = query;
    emit queryChanged();
    // The first character moves the page to the file list; clearing leaves the scope alone.
    if (m_shown && !query.isEmpty()) setScope(Scope::files);
    // setScope() may have started a delay already. The restart from here cancels it, so one load
    // runs for the new query.
    filterChanged();
}

void BrowsePage::setFindScope(FindScope scope) {
    if (m_findScope == scope) return;
    m_findScope = scope;
    emit findScopeChanged();
    // Match notes depend on contentsOn(), and filterChanged() leaves the rows alone while the page
    // is hidden.
    rebuildItems();
    filterChanged();
}

QString BrowsePage::findScopeName() const {
    return nameOf(m_findScope);
}

void BrowsePage::setFindScopeName(const QString& name) {
    if (auto s = parse<FindScope>(name)) setFindScope(*s);
}

void BrowsePage::setKinds(const QStringList& kinds) {
    // Order counts: the same kinds in another order are a change and load again.
    if (m_kinds == kinds) return;
    m_kinds = kinds;
    emit kindsChanged();
    filterChanged();
}

void BrowsePage::setMinSizeMB(int mb) {
    if (m_minSizeMB == mb) return;
    m_minSizeMB = mb;
    emit minSizeMBChanged();
    emit loadingChanged();
    filterChanged();
}

void BrowsePage::setIdleDays(int days) {
    if (m_idleDays == days) return;
    m_idleDays = days;
    emit idleDaysChanged();
    filterChanged();
}

void BrowsePage::setDupesOnly(bool on) {
    if (m_dupesOnly == on) return;
    m_dupesOnly = on;
    emit dupesOnlyChanged();
    filterChanged();
}

// Loads again from the first row, but keeps the present rows until the reply is in, unlike
// filterChanged().
void BrowsePage::setLimit(qint64 limit) {
    if (m_limit == limit) return;
    m_limit = limit;
    emit limitChanged();
    if (m_shown) restartFileList();
}

void BrowsePage::setSelection(const QStringList& paths) {
    if (m_selection == paths) return;
    m_selection = paths;
    emit selectionChanged();
}

// A hidden page only stores the path; the next show() loads it through indexTask().
void BrowsePage::setPath(const std::optional<QString>& path) {
    if (m_path == path) return;
    m_path = path;
    emit pathChanged();
    // Not kept and never cancelled: the generation test drops a late reply.
    if (m_shown) loadFolder(this);
}

// Needs no equality test for the rows, as rebuildItems() compares them before it signals.
void BrowsePage::setListing(const std::optional<FolderListing>& listing) {
    m_listing = listing;
    emit listingChanged();
    rebuildItems();
}

void BrowsePage::setRoots(const QList<FolderItem>& roots) {
    // m_rootsRead lets the first answer through even if it is empty, so "no roots" can be told
    // from "not read yet".
    if (m_roots == roots && m_rootsRead) return;
    m_roots = roots;
    m_rootsRead = true;
    emit rootsChanged();
}

void BrowsePage::setFiles(const QList<FileItem>& files, const QSet<QString>& nameMatches) {
    // The name matches are compared too, since the same files can need other match notes.
    if (m_files == files && m_nameMatches == nameMatches) return;
    m_files = files;
    m_nameMatches = nameMatches;
    emit filesChanged();
    rebuildItems();
}

void BrowsePage::setTotal(qint64 total) {
    if (m_total == total) return;
    m_total = total;
    emit totalChanged();
}

void BrowsePage::setLoadingFiles(bool on) {
    if (m_loadingFiles == on) return;
    m_loadingFiles = on;
    emit loadingFilesChanged();
    emit loadingChanged();
}

void BrowsePage::setLoadingFolder(bool on) {
    if (m_loadingFolder == on) return;
    m_loadingFolder = on;
    emit loadingFolderChanged();
    emit loadingChanged();
}

void BrowsePage::setLoadingBytes(qint64 bytes) {
    if (m_loadingBytes == bytes) return;
    m_loadingBytes = bytes;
    emit loadingBytesChanged();
    emit loadingChanged();
}

// Keeps the order of the selection and drops paths that are no longer rows. It reads m_files, so
// setFiles() has to run first.
void BrowsePage::pruneSelection() {
    QSet<QString> rows;
    for (const FileItem& f : m_files) rows.insert(f.path);
    QStringList kept;
    for (const QString& p : m_selection)
        if (rows.contains(p)) kept.append(p);
    setSelection(kept);
}

// --- derived

bool BrowsePage::contentsOn() const {
    // Without a usable search the page makes plain file requests, even with the contents scope
    // chosen.
    return m_findScope == FindScope::contents && m_search && m_search->canSearch();
}

// Joins all that decides the file rows apart from scope and limit. The query "tax" with a minimum
// of 10 MB and nothing else set gives "tax|[]|10|0|false|false".
QString BrowsePage::filterKey() const {
    return QStringList{m_query,
                       QLatin1Char('[') + m_kinds.join(QStringLiteral(", ")) + QLatin1Char(']'),
                       QString::number(m_minSizeMB),
                       QString::number(m_idleDays),
                       m_dupesOnly ? QStringLiteral("true") : QStringLiteral("false"),
                       contentsOn() ? QStringLiteral("true") : QStringLiteral("false")}
        .join(QLatin1Char('|'));
}

// An unchanged key ends the call, so setters need not check for themselves. A hidden page only
// notes the key, as show() loads with the current filter anyway.
void BrowsePage::filterChanged() {
    const QString key = filterKey();
    if (key == m_lastFilterKey) return;
    m_lastFilterKey = key;
    if (!m_shown) return;
    if (m_limit != kPage) {
        // Set directly, because setLimit() would start a load of its own.
        m_limit = kPage;
        emit limitChanged();
    }
    // The old rows go at once, so they are not taken for the new filter's result during the delay.
    setFiles({}, m_nameMatches);
    setTotal(0);
    setLoadingFiles(true);
    restartFileList();
}

void BrowsePage::restartFileList() {
    if (m_debounce) m_clock.cancel(*m_debounce);
    m_debounce.reset();
    // A newer task owns the rows from here on: whatever an older load answers is dropped.
    ++m_fileGen;
    if (m_scope == Scope::folders) {
        // A load made stale by the new number no longer turns the sign off itself.
        setLoadingFiles(false);
        return;
    }
    setLoadingFiles(true);
    // Each call starts the wait anew, so quick typing ends in one load. A meaning search waits
    // twice as long.
    const auto delay = contentsOn() ? std::chrono::milliseconds(300) : std::chrono::milliseconds(150);
    m_debounce = m_clock.after(delay, [this] {
        // This timer has fired, so a later restart has nothing to cancel.
        m_debounce.reset();
        loadFiles(this);
    });
}

// Clearing a request marks it as taken; otherwise the next index revision would apply it again. If
// both are set, the folder is opened first and the kinds then switch to the file list, so the
// files scope wins.
void BrowsePage::applyFocus() {
    if (!m_state || !m_shown) return;
    if (const std::optional<QString> focus = m_state->focusPath()) {
        setScope(Scope::folders);
        go(*focus);
        m_state->setFocusPath(std::nullopt);
    }
    if (const std::optional<QStringList> kinds = m_state->focusKinds()) {
        setScope(Scope::files);
        setKinds(*kinds);
        m_state->setFocusKinds(std::nullopt);
    }
}

// Opens a folder, with its size taken from the current rows, else from the roots, else 0. The
// lookup has to come before setListing(), which empties m_folderItems.
void BrowsePage::go(const QString& target) {
    qint64 bytes = 0;
    bool found = false;
    for (const BrowserItem& item : m_folderItems)
        if (item.path == target) {
            bytes = item.size;
            found = true;
            break;
        }
    if (!found)
        for (const FolderItem& root : m_roots)
            if (root.path == target) {
                bytes = root.size;
                break;
            }
    setLoadingBytes(bytes);
    setSelection({});
    setListing(std::nullopt);
    setLoadingFolder(true);
    // setPath() ignores an equal path, so opening the current folder again has to load it
    // directly.
    if (m_path == target) {
        loadFolder(this);
    } else {
        setPath(target);
    }
}

void BrowsePage::rebuildItems() {
    // Built in both scopes, because go() looks up sizes in the folder rows.
    QList<BrowserItem> folderItems;
    if (m_listing) {
        for (const FolderItem& f : m_listing->folders) {
            BrowserItem item;
            item.path = f.path;
            item.name = f.name;
            item.kind = QStringLiteral("folder");
            item.size = f.size;
            item.isFolder = true;
            item.detail = BrowseTexts::folderDetail(f);
            item.help = BrowseTexts::folderHelp(f);
            folderItems.append(item);
        }
        for (const FileItem& f : m_listing->files) {
            BrowserItem item = BrowserItem::fromFile(f);
            // The link note fills in only where the file has no detail of its own.
            if (!item.detail) {
                item.detail = BrowseTexts::linkNote(f);
                item.help = BrowseTexts::linkHelp(f);
            }
            folderItems.append(item);
        }
        sortBySize(folderItems);
    }
    QList<BrowserItem> items;
    if (m_scope == Scope::folders) {
        items = folderItems;
    } else {
        const bool meaning = contentsOn();
        for (const FileItem& f : m_files) {
            std::optional<QString> detail;
            std::optional<QString> symbol;
            if (meaning) {
                // A file found both ways counts as a name match and shows no score.
                if (m_nameMatches.contains(f.path)) {
                    detail = QStringLiteral("Name match");
                    symbol = QStringLiteral("textformat");
                } else {
                    // A score of 0.876 reads "88% match".
                    if (f.score)
                        detail = QString::number(std::lround(*f.score * 100)) + QStringLiteral("% match");
                    symbol = modalitySymbol(f.modality);
                }
            }
            BrowserItem item = BrowserItem::fromFile(f, std::nullopt, BadgeColor::secondary, detail);
            item.symbol = symbol;
            items.append(item);
        }
    }
    // A reload that changes no row sends no signal, which leaves the view as it is.
    if (folderItems == m_folderItems && items == m_items) return;
    m_folderItems = std::move(folderItems);
    m_items = std::move(items);
    emit itemsChanged();
}

// --- loads

QCoro::Task<void> BrowsePage::indexTask(QPointer<BrowsePage> self) {
    BrowseCore* core = self->m_core;
    QList<FolderItem> roots;
    if (core) {
        try {
            json request = {{"op", "roots"}};
            roots = co_await core->roots(std::move(request));
        } catch (...) {
            // A failed request counts as having no roots.
            roots.clear();
        }
    }
    // The page may have been destroyed during the wait, so nothing of it is touched before this
    // test.
    if (!self) co_return;
    self->setRoots(roots);
    // Comes before the default below, so that a requested folder becomes the path and the first
    // root is not chosen over it.
    self->applyFocus();
    if (!self->m_path) {
        // The core lists roots largest first.
        self->setLoadingBytes(roots.isEmpty() ? 0 : roots.first().size);
        if (!roots.isEmpty()) self->setPath(roots.first().path);
    }
    // Needed for an unchanged path too, whose content may differ in the new index. If setPath()
    // has just started a load, this one takes the newer number and replaces it.
    co_await loadFolder(self);
}

QCoro::Task<void> BrowsePage::loadFolder(QPointer<BrowsePage> self) {
    if (!self->m_path) {
        self->setLoadingFolder(false);
        co_return;
    }
    // Taken before the wait: a later load raises m_folderGen, and this reply is then dropped in
    // whatever order the two arrive.
    const quint64 generation = ++self->m_folderGen;
    self->setLoadingFolder(true);
    json request = {{"op", "folder"}, {"path", *self->m_path}, {"limit", 400}};
    std::optional<FolderListing> listing;
    if (BrowseCore* core = self->m_core) {
        try {
            listing = co_await core->folder(std::move(request));
        } catch (...) {
            listing.reset();
        }
    }
    // A dropped load leaves the loading sign on, as the newer load turns it off.
    if (!self || self->m_folderGen != generation) co_return;
    // A failure stores no listing and so empties the folder rows, whereas a failed file load keeps
    // its rows.
    self->setListing(listing);
    self->setLoadingFolder(false);
}

QCoro::Task<void> BrowsePage::loadFiles(QPointer<BrowsePage> self) {
    if (self->contentsOn()) {
        co_await loadContents(self);
        co_return;
    }
    json request = {{"op", "files"}, {"limit", self->m_limit}, {"sort", "size"}, {"library", true}};
    // Filters that are empty or zero are left out of the request.
    if (!self->m_query.isEmpty()) request["q"] = self->m_query;
    if (!self->m_kinds.isEmpty()) request["kinds"] = self->m_kinds;
    if (self->m_minSizeMB > 0) request["minSize"] = qint64(self->m_minSizeMB) * kMegabyte;
    if (self->m_idleDays > 0) request["minIdleDays"] = self->m_idleDays;
    if (self->m_dupesOnly) request["dupesOnly"] = true;
    const quint64 generation = ++self->m_fileGen;
    self->setLoadingFiles(true);
    // The core answers at most kCoreRows rows a request: a longer list comes in slices, each
    // from where the one before ended.
    const qint64 limit = self->m_limit;
    std::optional<FilesPage> page;
    // With a limit of 12,000 and enough files, the slices ask for 5000, 5000 and 2000 rows at
    // offsets 0, 5000 and 10,000. A limit of 0 sends no request.
    for (qint64 offset = 0; offset < limit;) {
        const qint64 asked = std::min(kCoreRows, limit - offset);
        // A copy for each round, because the call takes the request by move.
        json slice = request;
        slice["limit"] = asked;
        if (offset > 0) slice["offset"] = offset;
        std::optional<FilesPage> got;
        if (BrowseCore* core = self->m_core) {
            try {
                got = co_await core->files(std::move(slice));
            } catch (...) {
                got.reset();
            }
        }
        // Tested after each slice, so a replaced load asks for no further ones.
        if (!self || self->m_fileGen != generation) co_return;
        // A failed slice leaves the list as it was, as a failed first one does.
        if (!got) {
            page.reset();
            break;
        }
        // Counted before `got` is moved into `page`.
        const qint64 rows = got->rows.size();
        if (!page) {
            page = std::move(got);
        } else {
            page->rows += got->rows;
            page->total = got->total;
        }
        offset += rows;
        // Fewer rows than asked for means the list has ended. This also stops the loop on an empty
        // slice, where the offset would stand still.
        if (rows < asked || offset >= page->total) break;
    }
    if (page) {
        // The old name matches are passed on unchanged; rebuildItems() reads them only while
        // contentsOn() holds.
        self->setFiles(page->rows, self->m_nameMatches);
        self->setTotal(page->total);
        self->pruneSelection();
    }
    self->setLoadingFiles(false);
}

// A failure gives no hits, so the meaning hits can still show alone.
QCoro::Task<QList<FileItem>> BrowsePage::nameHits(QPointer<BrowsePage> self, json request) {
    BrowseCore* core = self->m_core;
    if (!core) co_return {};
    try {
        const FilesPage page = co_await core->files(std::move(request));
        co_return page.rows;
    } catch (...) {
        co_return {};
    }
}

// Text and kinds come by value, because the page's own members may change or go away while the
// coroutine waits.
QCoro::Task<QList<FileItem>> BrowsePage::meaningHits(MeaningSearch* search, QString text, QStringList kinds,
                                                     std::optional<qint64> minSize, qint64 limit) {
    if (!search) co_return {};
    try {
        co_return co_await search->search(std::move(text), std::move(kinds), minSize, limit);
    } catch (...) {
        // A model that cannot load, an embedding error, a core error, a missing text tower:
        // the name hits show alone.
        co_return {};
    }
}

QCoro::Task<void> BrowsePage::loadContents(QPointer<BrowsePage> self) {
    const quint64 generation = ++self->m_fileGen;
    self->setLoadingFiles(true);
    // There is nothing to search for without a query, so kinds or a minimum size alone list no
    // files in this mode.
    if (self->m_query.isEmpty()) {
        self->setFiles({}, {});
        self->setTotal(0);
        self->setLoadingFiles(false);
        co_return;
    }
    json request = {{"op", "files"}, {"q", self->m_query}, {"limit", 5}, {"sort", "size"}, {"library", true}};
    if (!self->m_kinds.isEmpty()) request["kinds"] = self->m_kinds;
    const std::optional<qint64> minSize =
        self->m_minSizeMB > 0 ? std::optional(qint64(self->m_minSizeMB) * kMegabyte) : std::nullopt;
    if (minSize) request["minSize"] = *minSize;
    // Both run at once; nothing changes until both have answered.
    QCoro::Task<QList<FileItem>> byName = nameHits(self, std::move(request));
    // A QCoro task starts when it is created, so this search is under way before the first
    // co_await below.
    QCoro::Task<QList<FileItem>> byMeaning =
        meaningHits(self->m_search, self->m_query, self->m_kinds, minSize, self->m_limit);
    const QList<FileItem> names = co_await std::move(byName);
    const QList<FileItem> meanings = co_await std::move(byMeaning);
    if (!self || self->m_fileGen != generation) co_return;
    QSet<QString> named;
    // Name hits come first, and a meaning hit with the same path is dropped: names a, b and
    // meanings b, c give a, b, c.
    QList<FileItem> rows = names;
    for (const FileItem& f : names) named.insert(f.path);
    for (const FileItem& f : meanings)
        if (!named.contains(f.path)) rows.append(f);
    self->setFiles(rows, named);
    // The total is just the number of merged rows, as the search returns no count of further hits.
    self->setTotal(rows.size());
    self->pruneSelection();
    self->setLoadingFiles(false);
}
