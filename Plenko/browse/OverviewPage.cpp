/*
 * Gathers the home page's figures and turns them into the texts and rows the view shows.
 * setAppState() wires the page and starts the first load; later revisions call reload(), which
 * starts a numbered loadTask(). That task stores the overview and savings first and the clean-up
 * plan after them, then countSafe() hands the plan to m_total, whose callback totalChanged()
 * refreshes the answer card. setMaintenance() may come before or after the state and joins the
 * same path. The text getters compute from the stored results at each call, so a change to m_data,
 * m_plan or m_total has to be followed by the matching signal.
 */
#include "OverviewPage.h"

#include <QDir>
#include <QVariantMap>
#include <algorithm>
#include <exception>
#include <nlohmann/json.hpp>

#include "AppState.h"
#include "Category.h"
#include "Core.h"
#include "Defaults.h"
#include "DiskBarModel.h"
#include "DisplayPath.h"
#include "Fmt.h"
#include "ItemCard.h"
#include "Maintenance.h"
#include "SavingsCardModel.h"

// Both sub-models exist from the start, so the constant properties that hand them to QML have an
// object even before a state is given.
OverviewPage::OverviewPage(QObject* parent)
    : QObject(parent),
      m_savings(std::make_unique<SavingsCardModel>()),
      m_disk(std::make_unique<DiskBarModel>()) {}

// Defined here because the header only declares SavingsCardModel and DiskBarModel, and unique_ptr
// needs the complete types to delete them.
OverviewPage::~OverviewPage() = default;

QObject* OverviewPage::savingsCardObject() const {
    return m_savings.get();
}

QObject* OverviewPage::diskBarObject() const {
    return m_disk.get();
}

AppState* OverviewPage::appState() const {
    return m_state;
}

void OverviewPage::setAppState(AppState* state) {
    // A second state is refused: the links, the total and the connections below are bound to the
    // first.
    if (m_state || !state) return;
    m_state = state;
    // The links capture this guarded pointer, so a click on the disk bar after the state is gone
    // does nothing.
    QPointer<AppState> s = state;
    DiskBarModel::Links disk;
    disk.showFolder = [s](const QString& folder) {
        if (s) s->showInFolderMap(folder);
    };
    disk.showBrowse = [s](const std::optional<QStringList>& kinds) {
        if (!s) return;
        // Without kinds the present focus stays as it is. Given kinds are set before the page
        // switches.
        if (kinds) s->setFocusKinds(kinds);
        s->setPage(Page::browse);
    };
    m_disk->setLinks(std::move(disk));
    // Read once for each build of the page, so a launch argument works too.
    m_openSafeAtLaunch = state->defaults() && state->defaults()->boolValue(QStringLiteral("openSafeSheet"));
    // Has to exist by the time a plan is stored, since countSafe() returns without it.
    m_total = std::make_unique<PlanTotal>(this, *state->core(), [this] { totalChanged(); });
    connect(state, &AppState::revisionChanged, this, &OverviewPage::reload);
    // view() and interruptedText() both read the scan's progress, so a progress change announces
    // them.
    connect(state->scanRun(), &ScanRun::progressChanged, this, &OverviewPage::viewChanged);
    connect(state->scanSettings(), &ScanSettings::rootsChanged, this, &OverviewPage::emptyDescriptionChanged);
    emit appStateChanged();
    emit emptyDescriptionChanged();
    reload();
}

void OverviewPage::setMaintenance(Maintenance* maintenance) {
    if (m_maintenance || !maintenance) return;
    m_maintenance = maintenance;
    connect(maintenance, &Maintenance::entriesChanged, this, &OverviewPage::countSafe);
    // The leftovers in the figure worth a look are read live, as the Clean Up page reads them.
    connect(maintenance, &Maintenance::entriesChanged, this, &OverviewPage::answerChanged);
    emit maintenanceChanged();
    // Without a state the refresh waits: setAppState() ends in reload(), which refreshes the
    // groups.
    if (!m_state) return;
    // Given after the state: the groups are read now, and the plan already loaded counts them
    // (a load still running takes them when it stores).
    maintenance->refresh();
    if (m_plan) m_plan->m = maintenance;
    countSafe();
}

// Runs when a plan is stored and when the housekeeping groups change or arrive. The text made from
// m_stored is new for each stored plan and stays the same when only the groups changed.
void OverviewPage::countSafe() {
    if (!m_plan || !m_total) return;
    m_total->follow(*m_plan, m_plan->safeGroups(), QString::number(m_stored));
}

void OverviewPage::totalChanged() {
    emit answerChanged();
    // The launch request waits for a figure above zero. The flag is cleared first, so later counts
    // don't open the sheet again after the user closed it.
    if (m_openSafeAtLaunch && safeBytes() > 0) {
        m_openSafeAtLaunch = false;
        setShowSafe(true);
    }
}

void OverviewPage::reload() {
    if (!m_state) return;
    // The number marks this load as the newest: if load 5 starts while load 4 is waiting, load 4
    // finds m_generation at 5 and drops its results.
    loadTask(QPointer<OverviewPage>(this), ++m_generation);
    // The housekeeping groups behind the safe figure; a refresh already running is left alone.
    if (m_maintenance) m_maintenance->refresh();
}

// Static, with a guarded pointer, because the page can be destroyed while the task waits: `self`
// is tested after each wait before it is used again.
QCoro::Task<void> OverviewPage::loadTask(QPointer<OverviewPage> self, quint64 generation) {
    Core* core = self->m_state->core();
    // The figures first, the plan after them: the core answers reads one at a time, in the
    // order asked, and the plan (every group of copies with its members) takes seconds on a big
    // index, where the overview takes a fraction of one.
    if (!self->m_planLoading) {
        // An overtaken load returns without clearing this flag. The newest load clears it when it
        // stores its plan, so counting() stays true across overlapping loads.
        self->m_planLoading = true;
        emit self->answerChanged();
    }
    std::optional<Overview> data;
    // A failed query leaves `data` empty and the load goes on to the savings and the plan.
    try {
        nlohmann::json request = {{"op", "overview"}};
        data = co_await core->query<Overview>(std::move(request));
    } catch (const std::exception&) {
    }
    if (!self) co_return;
    QCoro::Task<std::optional<SavingsSummary>> saving = SavingsSummary::load(*core);
    std::optional<SavingsSummary> savings = co_await std::move(saving);
    // Only the newest load stores: an older one finishing late would bring back old figures.
    if (!self || generation != self->m_generation) co_return;

    // From here the page can show figures while the plan is still being read. m_figures takes
    // view() out of “loading” even when the overview came back empty.
    self->m_data = std::move(data);
    self->m_savings->setSummary(std::move(savings));
    self->m_figures = true;
    // Without disk figures the bar isn't updated; hasDisk() is then false.
    if (self->m_data && self->m_data->disk)
        self->m_disk->setDisk(*self->m_data->disk, self->m_data->categories.value_or(QList<CategoryBytes>()));
    emit self->dataChanged();
    emit self->viewChanged();
    emit self->answerChanged();
    emit self->emptyDescriptionChanged();

    QCoro::Task<CleanupPlan> planning = CleanupPlan::load(*core, self->m_maintenance);
    CleanupPlan plan = co_await std::move(planning);
    if (!self || generation != self->m_generation) co_return;
    // The maintenance model may have come while the load ran.
    plan.m = self->m_maintenance;
    self->m_plan = std::move(plan);
    self->m_planLoading = false;
    self->m_loaded = true;
    // Raised before countSafe(), which passes the number on with the new plan.
    ++self->m_stored;
    emit self->answerChanged();
    self->countSafe();
}

QString OverviewPage::loadingText() const {
    return QStringLiteral("Reading the index…");
}

QString OverviewPage::interruptedText() const {
    if (!m_data || !m_data->lastScan || m_data->lastScan->state != QLatin1String("interrupted")) return {};
    // A scan that is running now may fill the gap, so the earlier interruption isn't mentioned
    // meanwhile.
    if (m_state && m_state->scanRun()->progress() &&
        m_state->scanRun()->progress()->state == QLatin1String("running"))
        return {};
    return QStringLiteral("The last scan, of ") + rootsText({m_data->lastScan->root}, QDir::homePath()) +
           QStringLiteral(
               ", was interrupted before it finished: what it had not reached yet is missing from "
               "the index. Scan again to bring it up to date.");
}

// The order of the tests decides: an index with files stays “content” during a new scan, and a
// first scan shows as “scanning” even before the first figures are in.
QString OverviewPage::view() const {
    if (m_data && m_data->files > 0) return QStringLiteral("content");
    if (m_state && m_state->scanRun()->progress() &&
        m_state->scanRun()->progress()->state == QLatin1String("running"))
        return QStringLiteral("scanning");
    if (!m_figures) return QStringLiteral("loading");
    return QStringLiteral("empty");
}

// Zero can mean that nothing is safe, that there is no plan yet, or that the count is still under
// way; counting() tells the last case apart.
qint64 OverviewPage::safeBytes() const {
    return m_plan && m_total ? m_total->bytes().value_or(0) : 0;
}

// m_total without a value means its count isn't finished, while a counted zero is a value and ends
// the counting state.
bool OverviewPage::counting() const {
    return m_planLoading || (m_plan && m_total && !m_total->bytes());
}

QString OverviewPage::safeText() const {
    return Fmt::bytes(safeBytes());
}

QString OverviewPage::title() const {
    // Tested before canFree(): the figure reads 0 until it is counted, and the card would call the
    // disk tidy too early.
    if (counting()) return QStringLiteral("Counting what you can free safely…");
    if (canFree()) return QStringLiteral("You can free about ") + safeText() + QStringLiteral(" safely");
    return QStringLiteral("Your disk looks tidy");
}

qint64 OverviewPage::lookBytes() const {
    return m_plan ? m_plan->lookBytes() : 0;
}

QString OverviewPage::subtitle() const {
    // What the plan reads while it loads: on a big index that is a while after the figures.
    if (m_planLoading && m_data && m_data->files > 0)
        return QStringLiteral("Looking for extra copies and leftovers among ") +
               Fmt::count(m_data->files, QStringLiteral("file")) + QStringLiteral("…");
    const qint64 review = lookBytes();
    // Counting shares this branch because the texts below state that nothing is safe to remove,
    // which isn't known yet.
    if (canFree() || counting()) {
        QString text = QStringLiteral("Installers, caches, extra copies and similar leftovers.");
        if (review >= 1)
            text += QStringLiteral(" Another ") + Fmt::bytes(review) + QStringLiteral(" is worth a look.");
        return text;
    }
    if (review < 1) return QStringLiteral("Nothing clearly safe to remove.");
    // Says what the figure holds: older files, what removed apps left, or both.
    const bool older = !m_plan->look().isEmpty();
    const bool leftovers = !m_plan->tidyLook().isEmpty();
    const QString what = !leftovers ? QStringLiteral(" of older files")
                         : older    ? QStringLiteral(" of older files and leftovers from removed apps")
                                    : QStringLiteral(" left by removed apps");
    return QStringLiteral("Nothing clearly safe to remove. ") + Fmt::bytes(review) + what +
           QStringLiteral(" is worth a look.");
}

QString OverviewPage::freeButton() const {
    return QStringLiteral("Review & Free ") + safeText();
}

// With nothing safe, no count under way and 2 GB worth a look the button shows; one safe byte is
// enough to hide it.
bool OverviewPage::olderButton() const {
    return !canFree() && !counting() && lookBytes() >= 1;
}

QVariantList OverviewPage::folders() const {
    QVariantList out;
    if (!m_data) return out;
    const QList<FolderItem>& top = m_data->topFolders;
    // The first folder sets the scale for the bars: with 50 GB first, a folder of 20 GB gets the
    // fraction 0.4. The floor of 1 avoids a division by zero when the first size is 0.
    const double largest = static_cast<double>(std::max<qint64>(top.isEmpty() ? 1 : top.first().size, 1));
    for (qsizetype i = 0; i < std::min<qsizetype>(top.size(), 8); ++i) {
        const FolderItem& f = top[i];
        out.append(QVariantMap{
            {QStringLiteral("path"), f.path},
            {QStringLiteral("name"), f.name},
            {QStringLiteral("sub"), displayPath(f.path)},
            {QStringLiteral("place"), displayPath(f.path.section(QLatin1Char('/'), 0, -2))},
            {QStringLiteral("sizeText"), Fmt::bytes(f.size)},
            {QStringLiteral("fraction"), static_cast<double>(f.size) / largest},
            {QStringLiteral("color"), DiskBarModel::colorOf(Category::ofFolder(f.path).rawValue())}});
    }
    return out;
}

QVariantList OverviewPage::files() const {
    QVariantList out;
    if (!m_data) return out;
    const QList<FileItem>& top = m_data->topFiles;
    for (qsizetype i = 0; i < std::min<qsizetype>(top.size(), 8); ++i) {
        const FileItem& f = top[i];
        // A file with a library note shows that note as its help; the others show their full path.
        const QString note = ItemCard::libraryNote(f.path);
        out.append(
            QVariantMap{{QStringLiteral("path"), f.path},
                        {QStringLiteral("name"), f.name},
                        {QStringLiteral("parent"), displayPath(f.path.section(QLatin1Char('/'), 0, -2))},
                        {QStringLiteral("sizeText"), Fmt::bytes(f.size)},
                        {QStringLiteral("help"), note.isEmpty() ? f.path : note}});
    }
    return out;
}

QVariantList OverviewPage::growth() const {
    QVariantList out;
    if (!m_data) return out;
    for (const GrowthRow& g : m_data->grew) {
        // Counts the rows kept, not the rows seen, so skipped folders don't use up one of the six
        // places.
        if (out.size() == 6) break;
        if (g.before <= 0) continue;
        if (std::any_of(m_data->roots.begin(), m_data->roots.end(),
                        [&](const FolderItem& r) { return r.path == g.path; }))
            continue;
        out.append(QVariantMap{{QStringLiteral("path"), g.path},
                               {QStringLiteral("shown"), displayPath(g.path)},
                               {QStringLiteral("change"), changeText(g.delta)}});
    }
    return out;
}

// The loss is negated before it is formatted: -2048 reads “shrank ” and the text for 2048 bytes.
QString OverviewPage::changeText(qint64 delta) {
    if (delta >= 1) return QStringLiteral("grew ") + Fmt::bytes(delta);
    return QStringLiteral("shrank ") + Fmt::bytes(-delta);
}

// The home folder is a parameter, so the result doesn't depend on who runs it: “/home/u” and
// “/mnt/x” with the home “/home/u” give “~, /mnt/x”.
QString OverviewPage::rootsText(const QStringList& roots, const QString& home) {
    QStringList shown;
    for (const QString& root : roots) shown.append(displayPath(root, home));
    return shown.join(QStringLiteral(", "));
}

QString OverviewPage::emptyDescription() const {
    // The roots are read at each call, which is why rootsChanged is connected to
    // emptyDescriptionChanged.
    const QStringList roots = m_state ? m_state->scanSettings()->roots() : QStringList();
    // A first scan cut off before it committed anything leaves the index empty: said here too.
    const QString interrupted = interruptedText();
    return (interrupted.isEmpty() ? QString() : interrupted + QLatin1Char(' ')) +
           QStringLiteral("Plenko looks through ") + rootsText(roots, QDir::homePath()) +
           QStringLiteral(" and notes each file's name, size and dates. Nothing on disk changes.");
}

void OverviewPage::setShowSafe(bool shown) {
    // An unchanged value sends no signal, so a view that writes the value back doesn't start a
    // loop.
    if (shown == m_showSafe) return;
    m_showSafe = shown;
    emit showSafeChanged();
}

void OverviewPage::openCleanup() {
    if (m_state) m_state->setPage(Page::cleanup);
}

void OverviewPage::browseBySize() {
    if (m_state) m_state->setPage(Page::browse);
}

void OverviewPage::openFolder(const QString& path) {
    if (m_state) m_state->showInFolderMap(path);
}

void OverviewPage::openFile(const QString& path) {
    if (!m_state || !m_data) return;
    QStringList all;
    for (const FileItem& f : m_data->topFiles) all.append(f.path);
    m_state->quickLook()->toggle(all, path);
}

// The menu is made without a parent, so whoever receives it has to delete it; QML takes over such
// an object by itself. “Open in Map” is switched off because the rows are files.
ItemMenuModel* OverviewPage::menuFor(const QString& path) {
    if (!m_state || !m_data) return nullptr;
    for (const FileItem& f : m_data->topFiles)
        if (f.path == path)
            return new ItemMenuModel(m_state, BrowserItem::fromFile(f), m_selection, {}, false);
    return nullptr;
}

// Nothing is awaited here: the page hears of the scan through progressChanged and of a changed
// index through revisionChanged.
void OverviewPage::scanNow() {
    if (m_state) m_state->scanRun()->start();
}
