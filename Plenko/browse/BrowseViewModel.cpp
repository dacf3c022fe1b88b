/*
 * Translates the state of a BrowsePage into values a QML view can bind to, and passes the view's
 * actions back to that page. The getters compute their answers when asked, so one shared changed()
 * signal is enough to make bindings read again; what is kept between calls is the copy of the
 * meaning index's state and the text about a missing disk. A page arrives through setPage() or is
 * made by componentComplete() once there is an application state, and attach() wires either one.
 * Until then the getters give neutral answers. The disk check runs asynchronously, and a
 * generation number decides whether its answer still counts.
 */
#include "BrowseViewModel.h"

#include <QDir>

#include "AppState.h"
#include "BrowserSort.h"
#include "Category.h"
#include "EmbedCatalog.h"
#include "EmbedRunner.h"
#include "Fmt.h"
#include "KindStyle.h"
#include "RootDisk.h"
#include "ScanRun.h"

namespace {
// The most files mapItems() passes on in the All Files scope; folder listings are not cut.
constexpr qsizetype kMapFiles = 300;
}

// The bar is a child object, so it lives as long as the view model. Its clear request goes to the
// page's selection, not to the bar itself: the page owns the selection, and the bar is refilled
// from it by attach().
BrowseViewModel::BrowseViewModel(QObject* parent) : QObject(parent), m_bar(new SelectionBarModel(this)) {
    connect(m_bar, &SelectionBarModel::clearRequested, this, [this] {
        if (m_page) m_page->setSelection({});
    });
}

BrowseViewModel::~BrowseViewModel() = default;

// The selection bar holds the only copy of the state pointer, so the bar and this class cannot
// disagree about it.
AppState* BrowseViewModel::appState() const {
    return m_bar->state();
}

// State and component completion may come in either order. If QML finished first,
// componentComplete() had no state to build on, so it is run again here; a page that already
// exists is kept.
void BrowseViewModel::setAppState(AppState* state) {
    if (m_bar->state() == state) return;
    m_bar->setState(state);
    emit pageChanged();
    if (m_complete && !m_page) componentComplete();
}

// The old scan is disconnected first, or its progress would go on triggering updates here after it
// was replaced.
void BrowseViewModel::setScanRun(ScanRun* scan) {
    if (m_scan == scan) return;
    if (m_scan) disconnect(m_scan, nullptr, this, nullptr);
    m_scan = scan;
    if (scan) connect(scan, &ScanRun::progressChanged, this, &BrowseViewModel::changed);
    emit changed();
}

// Sets m_complete before the early return, so that a state arriving later can finish the job
// through setAppState(). The page is attached before it is shown, so signals it emits while
// showing already reach this object.
void BrowseViewModel::componentComplete() {
    m_complete = true;
    if (m_page || !appState()) return;
    BrowsePage::Deps deps;
    deps.state = appState();
    deps.embed = m_runner;
    m_ownPage = std::make_unique<BrowsePage>(deps);
    m_page = m_ownPage.get();
    attach();
    m_page->show();
}

// Resetting the own page deletes it, which also ends its connections to this object. The page
// given is held by a QPointer only, so it is not kept alive here.
void BrowseViewModel::setPage(BrowsePage* page) {
    m_ownPage.reset();
    m_page = page;
    attach();
}

void BrowseViewModel::attach() {
    if (!m_page) return;
    // A getter that comes to depend on another page property needs that property's signal in this
    // list, or its bindings go stale.
    for (auto signal :
         {&BrowsePage::scopeChanged, &BrowsePage::modeChanged, &BrowsePage::pathChanged,
          &BrowsePage::listingChanged, &BrowsePage::rootsChanged, &BrowsePage::queryChanged,
          &BrowsePage::findScopeChanged, &BrowsePage::kindsChanged, &BrowsePage::minSizeMBChanged,
          &BrowsePage::idleDaysChanged, &BrowsePage::dupesOnlyChanged, &BrowsePage::filesChanged,
          &BrowsePage::totalChanged, &BrowsePage::loadingChanged, &BrowsePage::loadingBytesChanged,
          &BrowsePage::loadingFolderChanged, &BrowsePage::tipDismissedChanged, &BrowsePage::itemsChanged})
        connect(m_page, signal, this, &BrowseViewModel::changed);
    // Walks the page's items instead of the selected paths, so the bar gets full items in the
    // page's order, and a selected path with no row at the moment is left out. It runs on item
    // changes too, because a reload can add, drop or replace the rows behind an unchanged
    // selection.
    auto feedBar = [this] {
        const QStringList paths = m_page->selection();
        const QSet<QString> selected(paths.begin(), paths.end());
        QList<BrowserItem> chosen;
        for (const BrowserItem& item : m_page->items())
            if (selected.contains(item.path)) chosen.append(item);
        m_bar->setItems(chosen);
    };
    connect(m_page, &BrowsePage::selectionChanged, this, feedBar);
    connect(m_page, &BrowsePage::itemsChanged, this, feedBar);
    // The page may already have a selection and a folder, so the bar is filled, and the disk
    // looked at below, without waiting for a first signal.
    feedBar();
    connect(m_page, &BrowsePage::pathChanged, this, &BrowseViewModel::lookAway);
    connect(m_page, &BrowsePage::rootsChanged, this, &BrowseViewModel::lookAway);
    lookAway();
    emit pageChanged();
    emit changed();
}

// Starts a new disk check for the folder shown, or clears the text at once when there is no folder
// or no core to ask.
void BrowseViewModel::lookAway() {
    AppState* state = appState();
    const QString path = m_page ? m_page->pathText() : QString();
    if (!state || !state->core() || path.isEmpty()) {
        // Raised here as well, so that a check still running for the previous folder cannot put
        // its text back after the clearing.
        ++m_awayGeneration;
        if (!m_awayText.isEmpty()) {
            m_awayText.clear();
            emit awayChanged();
        }
        return;
    }
    awayTask(this, state->core(), path, ++m_awayGeneration);
}

// Static and given a QPointer because the view model may be destroyed while the disks are being
// read. The path is taken by value, so the suspended coroutine has its own copy.
QCoro::Task<void> BrowseViewModel::awayTask(QPointer<BrowseViewModel> self, Core* core, QString path,
                                            quint64 generation) {
    const QList<DiskRoot> disks = co_await readDiskRoots(core);
    // Must come straight after the wait, before any use of self. If the user goes from folder A to
    // B, A's look has generation 1 and B's 2; A's late answer finds 2 and is dropped.
    if (!self || self->m_awayGeneration != generation) co_return;
    const std::optional<RootDisk> away = awayDiskOf(disks, path);
    const QString text =
        away ? notConnected(*away) + QStringLiteral(
                                         ": what you see is from its last scan, and nothing on it "
                                         "can go to the Trash until it is back.")
             : QString();
    // A connected disk gives an empty text, which clears an earlier notice; an unchanged text
    // emits nothing.
    if (text == self->m_awayText) co_return;
    self->m_awayText = text;
    emit self->awayChanged();
}

EmbedRunner* BrowseViewModel::embed() const {
    return m_runner;
}

// The old runner is disconnected before the new one is followed. The closing read takes over the
// new runner's present state, or resets to idle when there is none, without waiting for a signal.
void BrowseViewModel::setEmbed(EmbedRunner* runner) {
    if (m_runner == runner) return;
    if (m_runner) disconnect(m_runner, nullptr, this, nullptr);
    m_runner = runner;
    if (m_runner)
        for (auto signal : {&EmbedRunner::statusChanged, &EmbedRunner::statsChanged, &EmbedRunner::etaChanged,
                            &EmbedRunner::diskTickChanged, &EmbedRunner::runningChanged})
            connect(m_runner, signal, this, &BrowseViewModel::readEmbed);
    emit embedChanged();
    readEmbed();
}

// Copies the runner's status into the plain struct the text functions take. The cast between the
// two enums is sound only while their values match, which the assertion checks at compile time.
BrowseTexts::EmbedState BrowseViewModel::embedStateOf(const EmbedRunner& runner) {
    using Phase = BrowseTexts::EmbedState::Phase;
    const EmbedRunner::Status& status = runner.status();
    // The runner's kinds and the page's phases are the same five, in the same order.
    static_assert(int(EmbedRunner::Kind::idle) == int(Phase::idle) &&
                  int(EmbedRunner::Kind::loading) == int(Phase::loading) &&
                  int(EmbedRunner::Kind::downloading) == int(Phase::downloading) &&
                  int(EmbedRunner::Kind::indexing) == int(Phase::indexing) &&
                  int(EmbedRunner::Kind::failed) == int(Phase::failed));
    BrowseTexts::EmbedState out;
    out.phase = Phase(int(status.kind));
    out.fraction = status.fraction;
    out.done = status.done;
    out.total = status.total;
    out.message = status.message;
    out.eta = runner.etaText();
    // Left without a value until the runner has statistics, so that "not yet read" stays distinct
    // from a count of 0.
    if (runner.stats()) out.stats = runner.stats()->total;
    return out;
}

void BrowseViewModel::readEmbed() {
    m_embed = m_runner ? embedStateOf(*m_runner) : BrowseTexts::EmbedState();
    emit changed();
}

// Bit 1 is the text tower: a mask of 5 (text and audio) gives true, 6 (vision and audio) gives
// false.
bool BrowseViewModel::textInstalled() const {
    return towers() & 1;
}

// Without a runner the mask is 0, which reads as nothing installed.
int BrowseViewModel::towers() const {
    return m_runner ? int(m_runner->installedTowers().rawValue()) : 0;
}

// Each crumb becomes a map with an added "last" flag, true for the final one only, so the view
// need not compare indexes.
QVariantList BrowseViewModel::crumbs() const {
    QVariantList out;
    if (!m_page) return out;
    const auto list = BrowseTexts::crumbs(m_page->path(), m_page->roots(), QDir::homePath());
    for (qsizetype i = 0; i < list.size(); ++i)
        out.append(QVariantMap{{QStringLiteral("label"), list[i].label},
                               {QStringLiteral("path"), list[i].path},
                               {QStringLiteral("last"), i == list.size() - 1}});
    return out;
}

QString BrowseViewModel::folderSummary() const {
    if (!m_page || !m_page->listing() || !m_page->listing()->folder) return {};
    const FolderItem& f = *m_page->listing()->folder;
    return Fmt::bytes(f.size) + QStringLiteral(" · ") + Fmt::count(f.fileCount, QStringLiteral("file"));
}

// Asks the same function as goUp(), so the button is enabled exactly when the action has a folder
// to go to.
bool BrowseViewModel::canGoUp() const {
    return m_page && BrowseTexts::parent(m_page->path(), m_page->roots()).has_value();
}

QString BrowseViewModel::caption() const {
    if (!m_page) return {};
    return BrowseTexts::filesCaption(m_page->contentsOn(), m_embed, m_page->query(), m_page->files().size(),
                                     m_page->total());
}

QString BrowseViewModel::kindLabel() const {
    return m_page ? BrowseTexts::kindLabel(m_page->kinds()) : QString();
}

// Rows come in two shapes: a divider, or a title with the kinds it selects, which single kinds
// extend with an icon. The list does not depend on the page, as its CONSTANT property requires.
QVariantList BrowseViewModel::kindMenu() const {
    QVariantList out{QVariantMap{{QStringLiteral("title"), QStringLiteral("All kinds")},
                                 {QStringLiteral("kinds"), QStringList()}},
                     QVariantMap{{QStringLiteral("divider"), true}}};
    for (const Category& category : Category::allCases()) {
        // An empty kinds list means no filter, so such a row would act like "All kinds" under
        // another title.
        if (category.kinds().isEmpty()) continue;
        out.append(QVariantMap{{QStringLiteral("title"), categoryTitle(category)},
                               {QStringLiteral("kinds"), category.kinds()}});
    }
    out.append(QVariantMap{{QStringLiteral("divider"), true}});
    for (const QString& kind : BrowseTexts::menuKinds())
        out.append(QVariantMap{{QStringLiteral("title"), BrowseTexts::kindTitle(kind)},
                               {QStringLiteral("kinds"), QStringList{kind}},
                               {QStringLiteral("icon"), KindStyle::icon(kind)}});
    return out;
}

// Tests the same five settings that clearFilters() resets; a new filter belongs in both.
bool BrowseViewModel::filtersOn() const {
    return m_page && (!m_page->kinds().isEmpty() || m_page->minSizeMB() > 0 || m_page->idleDays() > 0 ||
                      m_page->dupesOnly() || !m_page->query().isEmpty());
}

QString BrowseViewModel::searchPrompt() const {
    return BrowseTexts::searchPrompt(m_page && m_page->contentsOn(), towers());
}

bool BrowseViewModel::scopesShown() const {
    return textInstalled();
}

QString BrowseViewModel::loadLabel() const {
    if (!m_page) return {};
    return BrowseTexts::loadLabel(m_page->scope() == BrowsePage::Scope::files, m_page->minSizeMB(),
                                  m_page->loadingBytes());
}

// Picks the one view that fills the page. The order of the tests matters, since several can hold
// at once and the first wins.
QString BrowseViewModel::content() const {
    if (!m_page) return QStringLiteral("loading");
    const bool files = m_page->scope() == BrowsePage::Scope::files;
    // An empty index is told by its answer only: a read still waiting is loading.
    if (!m_page->rootsRead() && !m_page->listing() && !files) return QStringLiteral("loading");
    // In the Folders scope without a listing, this point is reached only after the roots were
    // read, so an empty list really means nothing is indexed. A folder still loading rules that
    // out.
    if (m_page->roots().isEmpty() && !m_page->listing() && !files && !m_page->loadingFolder())
        return QStringLiteral("emptyIndex");
    // Comes before the loading test, so a meaning search without a query shows its start page even
    // while something loads.
    if (files && m_page->contentsOn() && m_page->query().isEmpty()) return QStringLiteral("contentsStart");
    // Only an empty page shows as loading; during a reload the rows already there stay visible.
    if (m_page->loading() && m_page->items().isEmpty()) return QStringLiteral("loading");
    if (m_page->mode() != BrowsePage::Mode::map) return QStringLiteral("browser");
    return m_page->items().isEmpty() ? QStringLiteral("mapEmpty") : QStringLiteral("map");
}

QVariant BrowseViewModel::items() const {
    return QVariant::fromValue(m_page ? m_page->items() : QList<BrowserItem>());
}

// Takes the first 300 in the page's current order: 750 files give 300, while a folder with 750
// entries gives them all.
QVariant BrowseViewModel::mapItems() const {
    if (!m_page) return QVariant::fromValue(QList<BrowserItem>());
    const QList<BrowserItem>& all = m_page->items();
    const bool cut = m_page->scope() == BrowsePage::Scope::files && all.size() > kMapFiles;
    return QVariant::fromValue(cut ? all.mid(0, kMapFiles) : all);
}

QString BrowseViewModel::emptyText() const {
    const bool files = m_page && m_page->scope() == BrowsePage::Scope::files;
    return files ? QStringLiteral("No files match") : QStringLiteral("This folder is empty");
}

// Compares rows loaded with the total, so 1000 of 2500 shows the button and 2500 of 2500 hides it.
// The map never offers it.
bool BrowseViewModel::showMore() const {
    return m_page && m_page->scope() == BrowsePage::Scope::files && m_page->mode() != BrowsePage::Mode::map &&
           m_page->files().size() < m_page->total();
}

bool BrowseViewModel::scanning() const {
    return m_scan && m_scan->isScanning();
}

bool BrowseViewModel::showTip() const {
    return m_page && BrowseTexts::showTip(m_page->tipDismissed(), textInstalled(), m_embed);
}

QString BrowseViewModel::tipHeadline() const {
    return textInstalled() ? QStringLiteral("Indexing hasn't run yet")
                           : QStringLiteral("Search by what's in your files");
}

QString BrowseViewModel::tipText() const {
    if (textInstalled())
        return QStringLiteral(
            "Index your files once to search by what's inside them. Runs entirely on your "
            "computer.");
    return QStringLiteral(
        "Find a file by describing it — \"tax return 2023\", \"beach sunset video\", \"voice "
        "memo about rent\". Runs entirely on your computer.");
}

QString BrowseViewModel::tipButton() const {
    if (textInstalled()) return QStringLiteral("Index now");
    // The download size of the chosen variant's text part; 0 when the catalogue has none.
    qint64 bytes = 0;
    // A missing runner, an unknown variant and a variant without a text part all leave the size at
    // 0.
    if (const auto variant = m_runner ? EmbedCatalog::variant(m_runner->variantID()) : std::nullopt) {
        const auto text = variant->bytes.find(QStringLiteral("text"));
        if (text != variant->bytes.end()) bytes = text->second;
    }
    return BrowseTexts::getItLabel(bytes);
}

QString BrowseViewModel::tipError() const {
    return m_embed.phase == BrowseTexts::EmbedState::Phase::failed ? m_embed.message : QString();
}

bool BrowseViewModel::tipDownloading() const {
    return m_embed.phase == BrowseTexts::EmbedState::Phase::downloading;
}

// Only %1 is a placeholder and the last % is literal, so a fraction of 0.5 reads "Downloading…
// 50%".
QString BrowseViewModel::tipProgressText() const {
    return QStringLiteral("Downloading… %1%").arg(BrowseTexts::percent(m_embed.fraction));
}

// A failed phase does not disable the button, so the user can try again once the runner has
// stopped.
bool BrowseViewModel::tipButtonEnabled() const {
    using Phase = BrowseTexts::EmbedState::Phase;
    return m_runner && !m_runner->running() && m_embed.phase != Phase::indexing &&
           m_embed.phase != Phase::loading;
}

void BrowseViewModel::go(const QString& path) {
    if (m_page && !path.isEmpty()) m_page->go(path);
}

void BrowseViewModel::goUp() {
    if (!m_page) return;
    if (const auto up = BrowseTexts::parent(m_page->path(), m_page->roots())) m_page->go(*up);
}

void BrowseViewModel::openFromBrowser(const QString& path) {
    if (!m_page) return;
    m_page->setScope(BrowsePage::Scope::folders);
    m_page->go(path);
}

void BrowseViewModel::chooseKinds(const QStringList& kinds) {
    if (m_page) m_page->setKinds(kinds);
}

// Leaves the scope, the folder and the view mode as they are.
void BrowseViewModel::clearFilters() {
    if (!m_page) return;
    m_page->setKinds({});
    m_page->setMinSizeMB(0);
    m_page->setIdleDays(0);
    m_page->setDupesOnly(false);
    m_page->setQuery(QString());
}

// Raises the limit, not the count of loaded rows: a limit of 1000 becomes 2000.
void BrowseViewModel::moreRows() {
    if (m_page) m_page->setLimit(m_page->limit() + 1000);
}

void BrowseViewModel::dismissTip() {
    if (m_page) m_page->setTipDismissed(true);
}

// Checks the button's condition again, because a call from QML can arrive after a run has begun.
// With the text tower installed it starts indexing; otherwise it downloads that tower.
void BrowseViewModel::tipAction() {
    if (!m_runner || !tipButtonEnabled()) return;
    if (textInstalled()) {
        if (appState()) m_runner->start({});
        return;
    }
    // Runs on by itself; its progress and outcome arrive through the runner's status.
    m_runner->install(GemmaTower::text);
}

void BrowseViewModel::scanNow() {
    if (m_scan) m_scan->scanNow();
}
