/*
 * Drives the memories page: it decides which files, texts and states the current tab shows.
 * Changes of revision, year or tab meet in reload(), which compares a key and asks the core only
 * when the key is new; the answer passes through load() to apply(), which rebuilds the items and
 * trims the selection. Search takes its own path, from runSearch() through the photo analyser into
 * the same item list. Nothing is loaded or searched before the application state is set, while the
 * runners may be set in any order. Both coroutines hold the model weakly, since it can be
 * destroyed while they wait.
 */
#include "MemoriesModel.h"

#include <QDateTime>
#include <QDir>
#include <QLocale>
#include <cmath>

#include "AppState.h"
#include "Core.h"
#include "CoreError.h"
#include "Defaults.h"
#include "DisplayPath.h"
#include "EmbedRunner.h"
#include "Fmt.h"
#include "IlvoRunner.h"
#include "VisualAnalyzer.h"

namespace {

const QString kTabKey = QStringLiteral("memoriesTab");
constexpr double kYearSeconds = 31557600;  // 365.25 days
constexpr qint64 kSearchLimit = 200;

QString monthText(double t) {
    return QLocale().toString(QDateTime::fromSecsSinceEpoch(qint64(t)), QStringLiteral("MMMM yyyy"));
}

QString dateText(std::optional<double> t) {
    // A missing, zero or negative time counts as no date and shows a dash.
    return t && *t > 0 ? Fmt::dateF(*t) : QStringLiteral("\u2014");
}

double nowSeconds() {
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

}  // namespace

MemoriesModel::MemoriesModel(QObject* parent) : QObject(parent) {}

MemoriesModel::~MemoriesModel() = default;

QString MemoriesModel::rawValue(Tab tab) {
    switch (tab) {
        case Tab::onThisDay:
            return QStringLiteral("onThisDay");
        case Tab::timeline:
            return QStringLiteral("timeline");
        case Tab::ilvo:
            return QStringLiteral("ilvo");
        case Tab::search:
            return QStringLiteral("search");
    }
    return {};
}

MemoriesModel::Tab MemoriesModel::tabFrom(const QString& raw) {
    // Inverse of rawValue(). An empty or unknown stored text matches no tab and falls back to On
    // This Day, so a first start needs no stored value.
    for (Tab t : {Tab::onThisDay, Tab::timeline, Tab::ilvo, Tab::search})
        if (rawValue(t) == raw) return t;
    return Tab::onThisDay;
}

QStringList MemoriesModel::tabTitles() const {
    return {QStringLiteral("On This Day"), QStringLiteral("Years"), QStringLiteral("Favorites"),
            QStringLiteral("Search")};
}

QStringList MemoriesModel::tabKeys() const {
    // Same order as tabTitles(), so a position in one list names the same tab in the other; a new
    // tab has to go into both at the same place.
    return {rawValue(Tab::onThisDay), rawValue(Tab::timeline), rawValue(Tab::ilvo), rawValue(Tab::search)};
}

AppState* MemoriesModel::appState() const {
    return m_state;
}

void MemoriesModel::setAppState(AppState* state) {
    if (m_state == state) return;
    m_state = state;
    // The stored tab is read before reload() below, so that the first request is already made for
    // it.
    if (state) m_tab = tabFrom(state->defaults()->string(kTabKey).value_or(QString()));
    follow();
    emit appStateChanged();
    emit changed();
    // Forgetting the key forces a load: another state could have the same revision, year and tab,
    // and reload() would then take its data for loaded.
    m_key.reset();
    reload();
}

IlvoRunner* MemoriesModel::ilvo() const {
    return m_ilvo;
}

void MemoriesModel::setIlvo(IlvoRunner* ilvo) {
    if (m_ilvo == ilvo) return;
    m_ilvo = ilvo;
    follow();
    emit ilvoChanged();
    emit changed();
}

VisualAnalyzer* MemoriesModel::analyzer() const {
    return m_visual;
}

void MemoriesModel::setAnalyzer(VisualAnalyzer* visual) {
    if (m_visual == visual) return;
    m_visual = visual;
    follow();
    emit analyzerChanged();
    emit changed();
}

EmbedRunner* MemoriesModel::embed() const {
    return m_embed;
}

void MemoriesModel::setEmbed(EmbedRunner* embed) {
    if (m_embed == embed) return;
    m_embed = embed;
    emit embedChanged();
    emit changed();
}

void MemoriesModel::follow() {
    // Each setter calls this again, so the old connections go first; otherwise a service that did
    // not change would be connected twice and its slot would run twice per signal.
    for (const QMetaObject::Connection& c : m_connections) disconnect(c);
    m_connections.clear();
    if (m_state) m_connections << connect(m_state, &AppState::revisionChanged, this, &MemoriesModel::reload);
    if (m_ilvo) {
        // Only memories found from now on reload Favorites.
        m_memoriesFound = m_ilvo->memoriesFound();
        m_connections << connect(m_ilvo, &IlvoRunner::changed, this, [this] {
            const int found = m_ilvo->memoriesFound();
            const bool more = found != m_memoriesFound;
            m_memoriesFound = found;
            // Calls requestLoad() directly, because a newly found memory changes none of the key's
            // parts and reload() would skip it. On other tabs the count is just noted; switching
            // to Favorites changes the key and loads anyway.
            if (more && m_tab == Tab::ilvo) requestLoad();
            emit changed();
        });
    }
    if (m_visual) m_connections << connect(m_visual, &VisualAnalyzer::changed, this, &MemoriesModel::changed);
}

void MemoriesModel::setTab(Tab tab) {
    if (m_tab == tab) return;
    m_tab = tab;
    if (m_state) m_state->defaults()->set(kTabKey, rawValue(tab));
    // The Search tab starts from its prompt, not from the list of the tab before it.
    if (tab == Tab::search) m_items.clear();
    emit changed();
    reload();
}

// For example "7|2021|timeline". A missing year is written as 0, which cannot clash with a real
// choice because chooseYear() refuses years below 1.
QString MemoriesModel::reloadKey() const {
    return QString::number(m_state ? m_state->revision() : 0) + QLatin1Char('|') +
           QString::number(m_year.value_or(0)) + QLatin1Char('|') + rawValue(m_tab);
}

void MemoriesModel::reload() {
    if (!m_state) return;
    const QString key = reloadKey();
    if (m_key == key) return;
    // Stored before the request and also for the Search tab, which asks nothing. Going back from
    // Search therefore always finds a different key and loads the list that setTab() cleared.
    m_key = key;
    requestLoad();
}

void MemoriesModel::requestLoad() {
    if (!m_state || !m_state->core() || m_tab == Tab::search) return;
    nlohmann::json request = {{"op", "memories"}};
    if (m_tab == Tab::timeline) {
        // A chosen year wins, then the first year of the page already held. With neither, the
        // request goes out without a year, and apply() picks one from the answer.
        if (m_year)
            request["year"] = *m_year;
        else if (m_page && !m_page->years.isEmpty())
            request["year"] = m_page->years.front().year;
    }
    load(this, m_state->core(), std::move(request));
}

QCoro::Task<void> MemoriesModel::load(QPointer<MemoriesModel> self, Core* core, nlohmann::json request) {
    MemoriesPage page;
    try {
        QCoro::Task<MemoriesPage> ask = core->query<MemoriesPage>(std::move(request));
        page = co_await std::move(ask);
    } catch (...) {
        // Leaves through here for any exception, so a failed load neither clears the items nor
        // touches the selection.
        co_return;  // what is shown stays
    }
    if (self) self->apply(std::move(page));
}

void MemoriesModel::apply(MemoriesPage page) {
    m_page = std::move(page);
    // Entering Years for the first time takes the first listed year. That changes the key from
    // "7|0|timeline" to, say, "7|2023|timeline", so the reload() at the end asks once more; the
    // second answer finds the year set and the key unchanged, which ends the cycle.
    if (m_tab == Tab::timeline && !m_year && !m_page->years.isEmpty())
        m_year = int(m_page->years.front().year);
    const double now = nowSeconds();
    const QString home = QDir::homePath();
    // The tab open when the answer arrives picks the list, not the tab that asked, as one page
    // carries all three lists. On Search the source stays null and the results shown are kept.
    const QList<FileItem>* source = nullptr;
    if (m_tab == Tab::onThisDay) source = &m_page->onThisDay;
    if (m_tab == Tab::timeline) source = &m_page->yearFiles;
    if (m_tab == Tab::ilvo) source = &m_page->ilvo;
    if (source) {
        m_items.clear();
        for (const FileItem& f : *source) m_items.append(itemFor(m_tab, f, now, home));
    }
    // Selected paths that are no longer among the items are dropped, so that the selection never
    // names a file the list does not show. The order of the rest is kept.
    QSet<QString> paths;
    for (const BrowserItem& i : m_items) paths.insert(i.path);
    QStringList kept;
    for (const QString& p : m_selection)
        if (paths.contains(p)) kept << p;
    m_selection = kept;
    emit changed();
    // A year chosen just now changes the key: the next load asks for its files.
    reload();
}

QString MemoriesModel::content() const {
    // Order matters here. Search needs no loaded page and so comes before "loading", but a page
    // without years means an empty index, and then Search also gives way to "emptyIndex".
    if (m_tab == Tab::search && (!m_page || !m_page->years.isEmpty())) return QStringLiteral("search");
    if (!m_page) return QStringLiteral("loading");
    if (m_page->years.isEmpty()) return QStringLiteral("emptyIndex");
    if (m_tab == Tab::timeline) return QStringLiteral("years");
    if (m_tab == Tab::ilvo && m_items.isEmpty()) return QStringLiteral("ilvoEmpty");
    return QStringLiteral("browser");
}

QString MemoriesModel::subtitle() const {
    if (!m_page || m_tab == Tab::search) return {};
    switch (m_tab) {
        case Tab::onThisDay:
            return QStringLiteral("This week, in earlier years");
        case Tab::ilvo:
            return QStringLiteral("Photos that look personal. Plenko never suggests them for trash.");
        case Tab::timeline:
            return yearsSubtitle(m_page->years);
        case Tab::search:
            break;
    }
    return {};
}

QString MemoriesModel::yearsSubtitle(const QList<MemoryYear>& years) {
    qint64 n = 0;
    // The number is summed over the years, so 1,200 and 34 make 1,234; only a sum of exactly 1
    // takes the singular.
    for (const MemoryYear& y : years) n += y.count;
    return QLocale().toString(n) + QLatin1Char(' ') +
           (n == 1 ? QStringLiteral("photo or video") : QStringLiteral("photos & videos")) +
           QStringLiteral(" across ") + Fmt::count(years.size(), QStringLiteral("year"));
}

QString MemoriesModel::countsText(const MemoryYear& year) {
    QStringList parts;
    if (year.photos > 0) parts << Fmt::count(year.photos, QStringLiteral("photo"));
    if (year.videos > 0) parts << Fmt::count(year.videos, QStringLiteral("video"));
    return parts.join(QStringLiteral(" \u00b7 "));
}

QVariant MemoriesModel::itemsVariant() const {
    return QVariant::fromValue(m_items);
}

void MemoriesModel::setSelection(const QStringList& paths) {
    if (m_selection == paths) return;
    m_selection = paths;
    emit changed();
}

QString MemoriesModel::browserEmptyText() const {
    if (m_tab == Tab::timeline) return QStringLiteral("No photos or videos from this year");
    if (m_tab == Tab::search) return QStringLiteral("Nothing here");
    return QStringLiteral("Nothing from this week in earlier years. Come back tomorrow.");
}

QVariantList MemoriesModel::years() const {
    QVariantList out;
    if (!m_page) return out;
    qint64 most = 0;
    for (const MemoryYear& y : m_page->years) most = std::max(most, y.count);
    // The fullest year sets the scale: with 200 files there, a year of 50 gets 0.25. The floor of
    // 1 avoids dividing by zero when each year's count is 0.
    const double m = most < 1 ? 1.0 : double(most);
    for (const MemoryYear& y : m_page->years)
        out << QVariantMap{{QStringLiteral("year"), int(y.year)},
                           {QStringLiteral("yearText"), QString::number(y.year)},
                           {QStringLiteral("bytesText"), Fmt::bytes(y.bytes)},
                           {QStringLiteral("fraction"), std::min(1.0, double(y.count) / m)},
                           {QStringLiteral("countsText"), countsText(y)}};
    return out;
}

void MemoriesModel::chooseYear(int year) {
    // An unset m_year equals no number, so the first choice passes. The reload follows by itself
    // from the year in the key.
    if (year <= 0 || m_year == year) return;
    m_year = year;
    emit changed();
    reload();
}

QString MemoriesModel::ilvoAction() const {
    if (!m_state || !m_ilvo) return QStringLiteral("setUp");
    IlvoRunner* ilvo = m_ilvo;
    // Busy is tested before installed, so a running setup shows as busy and not as an offer to set
    // up.
    if (ilvo->busy()) return QStringLiteral("busy");
    return ilvo->installed() ? QStringLiteral("ask") : QStringLiteral("setUp");
}

QString MemoriesModel::ilvoBusyText() const {
    if (m_state && m_ilvo && m_ilvo->state().kind == IlvoRunner::Kind::installing)
        return QStringLiteral("Setting up Ilvo\u2026");
    return QStringLiteral("Ilvo is reviewing files\u2026");
}

void MemoriesModel::askIlvo() {
    if (m_state && m_ilvo) m_ilvo->start(false);
}

void MemoriesModel::setUpIlvo() {
    if (m_state && m_ilvo) m_ilvo->install(std::nullopt);
}

// --- items

std::optional<double> MemoriesModel::earliest(const FileItem& file) {
    // The earlier of the two times, as a copied file can have a creation time later than its last
    // change. With one time that one counts, with none the result is empty.
    if (file.created && file.modified) return std::min(*file.created, *file.modified);
    return file.created ? file.created : file.modified;
}

QString MemoriesModel::ageText(std::optional<double> earliest, double now) {
    const double d = earliest.value_or(now);
    // Rounded to the nearest year: 2.4 years give "2 years ago" and 1.4 give "A year ago". A file
    // without a date gets a difference of 0 and also reads "A year ago".
    const qint64 n = qint64(std::round((now - d) / kYearSeconds));
    return n > 1 ? QString::number(n) + QStringLiteral(" years ago") : QStringLiteral("A year ago");
}

BrowserItem MemoriesModel::itemFor(Tab tab, const FileItem& file, double now, const QString& home) {
    const std::optional<double> date = earliest(file);
    std::optional<QString> badge;
    QString detail = dateText(date);
    if (tab == Tab::onThisDay) {
        badge = ageText(date, now);
    } else if (date) {
        // Outside On This Day the badge is the month, and a file without a date gets no badge at
        // all.
        badge = monthText(*date);
    }
    if (tab == Tab::ilvo) {
        // Favorites show the folder in place of the date. For "/a.jpg" the slash is at 0 and the
        // folder is "/", not an empty text.
        const qsizetype slash = file.path.lastIndexOf(QLatin1Char('/'));
        detail = displayPath(slash > 0 ? file.path.left(slash) : QStringLiteral("/"), home);
    }
    return BrowserItem::fromFile(file, badge, BadgeColor::secondary, detail);
}

// --- search

void MemoriesModel::setSearchText(const QString& text) {
    if (m_searchText == text) return;
    m_searchText = text;
    emit changed();
}

QStringList MemoriesModel::examples() const {
    return {QStringLiteral("dog on the beach"), QStringLiteral("birthday cake"),
            QStringLiteral("snowy mountains")};
}

void MemoriesModel::runSearch() {
    // Spaces and tabs go from both ends; line breaks stay.
    QString text = m_searchText;
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (!text.isEmpty() && blank(text.front())) text.remove(0, 1);
    while (!text.isEmpty() && blank(text.back())) text.chop(1);
    // Only this local copy is trimmed; the field keeps what was typed. Blank text starts no search
    // and leaves earlier results alone.
    if (text.isEmpty() || !m_state) return;
    ++m_searching;
    emit changed();
    search(this, text);
}

QCoro::Task<void> MemoriesModel::search(QPointer<MemoriesModel> self, QString text) {
    QList<FileItem> found;
    std::optional<QString> error;
    try {
        VisualAnalyzer* visual = self && self->m_state ? self->m_visual.data() : nullptr;
        // Thrown inside the try on purpose: a missing analyser ends in the same error text as a
        // failed search.
        if (!visual) throw CoreError(QStringLiteral("Photo analysis is not available"));
        QCoro::Task<QList<FileItem>> ask = visual->search(text, kSearchLimit);
        found = co_await std::move(ask);
    } catch (const std::exception& e) {
        error = CoreError::describe(e);
    }
    if (!self) co_return;
    self->m_searching = 0;
    // Results that arrive once the Search tab is left are dropped.
    if (self->m_tab == Tab::search) {
        if (error) {
            // The old items stay in the list on an error; searchBody() tests the error first, so
            // they are not shown as results. The next search that succeeds clears it.
            self->m_searchError = error;
        } else {
            self->m_searchError.reset();
            const double now = nowSeconds();
            const QString home = QDir::homePath();
            self->m_items.clear();
            for (const FileItem& f : found) self->m_items.append(itemFor(Tab::search, f, now, home));
        }
    }
    emit self->changed();
}

void MemoriesModel::useExample(const QString& text) {
    setSearchText(text);
    runSearch();
}

QString MemoriesModel::searchBody() const {
    VisualAnalyzer* visual = m_state ? m_visual.data() : nullptr;
    // Being able to search comes first, so without it the offer shows even when an error or old
    // results are still held.
    if (!visual || !visual->canSearch()) return QStringLiteral("offer");
    if (m_searchError) return QStringLiteral("error");
    if (!m_items.isEmpty()) return QStringLiteral("results");
    return QStringLiteral("prompt");
}

bool MemoriesModel::downloading() const {
    return m_state && m_embed && m_embed->downloading();
}

qint64 MemoriesModel::downloadBytes(const QHash<QString, qint64>& bytes, GemmaTowers installed) {
    qint64 total = bytes.value(QStringLiteral("vision"), 0);
    // The text part is counted only while it is not installed. With 300 MB for vision and 200 MB
    // for text, that is 500 MB without the text part and 300 MB with it. A part missing from the
    // map adds 0.
    if (!installed.testFlag(GemmaTower::text)) total += bytes.value(QStringLiteral("text"), 0);
    return total;
}

QString MemoriesModel::offerDescription() const {
    if (!m_state || !m_embed) return {};
    EmbedRunner* embed = m_embed;
    // A running download is tested first, then a vision part already on disk; the size matters
    // only when neither holds.
    if (embed->downloading()) return QStringLiteral("Downloading the Photos part of the meaning model\u2026");
    if (embed->installedTowers().testFlag(GemmaTower::vision))
        return QStringLiteral("The Photos part of the meaning model is installed but switched off.");
    const qint64 size = downloadBytes(embed->variantBytes(), embed->installedTowers());
    // Without a catalogue entry the size is not known, and not shown.
    const QString sized = size > 0 ? QStringLiteral(" (") + Fmt::bytes(size) + QLatin1Char(')') : QString();
    return QStringLiteral("Needs the Photos part of EmbeddingGemma 2, Plenko's meaning model") + sized +
           QStringLiteral(
               ". It's downloaded once and runs only on this computer. It also tells memories from "
               "screenshots and receipts.");
}

QString MemoriesModel::offerButton() const {
    if (!m_state || !m_embed) return {};
    EmbedRunner* embed = m_embed;
    // With the vision part present, the button offers to turn it on and names no size. Otherwise
    // it computes the size as offerDescription() does, so both texts show the same figure.
    if (embed->installedTowers().testFlag(GemmaTower::vision)) return QStringLiteral("Turn On Photos");
    const qint64 size = downloadBytes(embed->variantBytes(), embed->installedTowers());
    return size > 0 ? QStringLiteral("Download Photos Part (") + Fmt::bytes(size) + QLatin1Char(')')
                    : QStringLiteral("Download Photos Part");
}

void MemoriesModel::installPhotos() {
    if (!m_state || !m_embed) return;
    m_embed->install(GemmaTowers(GemmaTower::vision));
}
