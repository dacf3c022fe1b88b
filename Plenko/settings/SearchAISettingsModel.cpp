/*
 * Turns the state of the embedding runner, the photo analyzer, the scan settings and the index
 * revision into texts, rows and flags for a settings view, and passes the view's actions back to
 * them. Replacing a source runs attach(), which rewires the signals; most source signals end in
 * bump(), whose single changed() makes the view read again. Most getters compute from the sources
 * on each call. What the model keeps itself is the photo counts, the draft of the index scope, a
 * dimension not yet confirmed and the reindex question. Scope edits are written after a delay, and
 * counts are loaded while the view is active.
 */
#include "SearchAISettingsModel.h"

#include <QLocale>
#include <cmath>

#include "Core.h"
#include "Fmt.h"
#include "IndexRevision.h"
#include "ScanSettings.h"
#include "VisualAnalyzer.h"

namespace {

using Kind = EmbedRunner::Kind;

// Time without a further scope edit before the draft is written, so that typing does not cause a
// write for each key.
constexpr std::chrono::milliseconds kScopeDelay{600};

QString integer(qint64 n) {
    return QLocale().toString(n);
}

// The size of one part of a variant, or 0 when the catalogue lists none; callers then leave the
// size out or add nothing.
qint64 sizeOf(const EmbedVariant& v, const char* key) {
    const auto it = v.bytes.find(QLatin1String(key));
    return it == v.bytes.end() ? 0 : it->second;
}

// Knows only the two optional parts. "text" gives no value, so setTower() cannot install or remove
// the text part.
std::optional<GemmaTower> towerOf(const QString& key) {
    if (key == QLatin1String("vision")) return GemmaTower::vision;
    if (key == QLatin1String("audio")) return GemmaTower::audio;
    return std::nullopt;
}

}  // namespace

void decodeRecord(const nlohmann::json& j, PhotoStats& out, const JsonDecode::Path& at) {
    JsonDecode::Object o(j, at);
    o.field("total", out.total);
    o.field("analyzed", out.analyzed);
    o.field("read", out.read);
    o.field("withFaces", out.withFaces);
    o.field("utility", out.utility);
}

SearchAISettingsModel::SearchAISettingsModel(QObject* parent) : QObject(parent) {}

SearchAISettingsModel::~SearchAISettingsModel() {
    // Closing the tab does not drop a scope edit that waits: it is written now.
    if (m_scopeTicket) fireScopeWrite();
    // Cut here, while the members still exist: QObject would drop the connections only in its own
    // destructor, after the members are gone, and the handlers use them.
    for (const QMetaObject::Connection& c : m_connections) disconnect(c);
}

IndexRevision* SearchAISettingsModel::indexRevision() const {
    return m_indexRevision;
}

void SearchAISettingsModel::setIndexRevision(IndexRevision* revision) {
    if (m_indexRevision == revision) return;
    m_indexRevision = revision;
    attach();
    emit indexRevisionChanged();
}

ScanSettings* SearchAISettingsModel::scanSettings() const {
    return m_scan;
}

void SearchAISettingsModel::setScanSettings(ScanSettings* settings) {
    if (m_scan == settings) return;
    m_scan = settings;
    attach();
    emit scanSettingsChanged();
}

void SearchAISettingsModel::setEmbed(EmbedRunner* embed) {
    if (m_embed == embed) return;
    m_embed = embed;
    // A runner given through setRunner() has no m_own and stays in place; only a missing runner or
    // an adapter made here is replaced. A null embed therefore also clears an adapter made here.
    if (!m_runner || m_own) {
        m_own = embed ? SearchAIRunner::over(*embed) : nullptr;
        m_runner = m_own.get();
    }
    attach();
    emit embedChanged();
}

VisualAnalyzer* SearchAISettingsModel::analyzer() const {
    return m_analyzer;
}

void SearchAISettingsModel::setAnalyzer(VisualAnalyzer* analyzer) {
    if (m_analyzer == analyzer) return;
    m_analyzer = analyzer;
    attach();
    emit analyzerChanged();
}

void SearchAISettingsModel::setRunner(SearchAIRunner* runner) {
    // Besides freeing an adapter made by setEmbed(), the empty m_own marks the new runner as not
    // owned, which keeps a later setEmbed() from replacing it.
    m_own.reset();
    m_runner = runner;
    attach();
}

void SearchAISettingsModel::attach() {
    // Everything is disconnected and connected again whichever source changed, so no source is
    // ever connected twice and a replaced one no longer reaches this model.
    for (const QMetaObject::Connection& c : m_connections) disconnect(c);
    m_connections.clear();
    if (m_runner) {
        m_connections.append(connect(m_runner, &SearchAIRunner::changed, this, &SearchAISettingsModel::bump));
        // A pass, a download or a stop that ends brings the counts up to date.
        m_connections.append(connect(m_runner, &SearchAIRunner::statusChanged, this, [this] {
            if (m_active && m_runner && m_runner->status().kind == Kind::idle) refreshStats();
        }));
    }
    if (m_analyzer)
        m_connections.append(connect(m_analyzer, &VisualAnalyzer::changed, this, [this] {
            // Progress of the analyzer redraws the view every time, but followPhotoKey() reads the
            // counts again only when the key differs from the last one.
            bump();
            followPhotoKey();
        }));
    if (m_indexRevision)
        m_connections.append(connect(m_indexRevision, &IndexRevision::changed, this, [this] {
            if (m_active) refreshStats();
            followPhotoKey();
        }));
    if (m_scan)
        m_connections.append(
            connect(m_scan, &ScanSettings::visionAutoChanged, this, &SearchAISettingsModel::bump));
    // The new source may already hold other values without emitting anything, so the view is told
    // to read again.
    bump();
}

void SearchAISettingsModel::bump() {
    ++m_revision;
    emit changed();
}

void SearchAISettingsModel::setActive(bool on) {
    if (m_active == on) return;
    m_active = on;
    emit activeChanged();
    if (!on) return;
    // m_active is already true here, which followPhotoKey() below requires. Nothing is loaded on
    // deactivation.
    refreshStats();
    loadScopeAndSync(this);
    // Forgetting the last key forces one read of the photo counts on each activation, even if
    // nothing the key tracks has changed.
    m_photoKeyShown.clear();
    followPhotoKey();
}

void SearchAISettingsModel::refreshStats() {
    if (!m_runner) return;
    m_runner->refreshStats();
}

QCoro::Task<void> SearchAISettingsModel::loadScopeAndSync(QPointer<SearchAISettingsModel> self) {
    if (!self || !self->m_runner) co_return;
    QCoro::Task<void> load = self->m_runner->loadScope();
    co_await std::move(load);
    // The model can be deleted while the load is awaited, so it is held by QPointer and tested
    // again before use.
    if (self) self->syncScope();
}

// --- conditions

bool SearchAISettingsModel::installed() const {
    return m_runner && m_runner->installedTowers().testFlag(GemmaTower::text);
}

bool SearchAISettingsModel::downloading() const {
    return m_runner && m_runner->status().kind == Kind::downloading;
}

// True for the three kinds that stop() can end. A failed status does not count, so indexEnabled()
// allows a new start after an error.
bool SearchAISettingsModel::working() const {
    if (!m_runner) return false;
    const Kind k = m_runner->status().kind;
    return k == Kind::downloading || k == Kind::indexing || k == Kind::loading;
}

std::optional<EmbedVariant> SearchAISettingsModel::currentVariant() const {
    return m_runner ? EmbedCatalog::variant(m_runner->variantID()) : std::nullopt;
}

// --- variants and parts

qint64 SearchAISettingsModel::bytes(const EmbedVariant& v) const {
    // Counts the optional parts that are selected or installed. With text 300, vision 100 and
    // audio 50 bytes, text selected and text plus vision installed, the result is 400.
    const GemmaTowers parts = m_runner ? m_runner->towers() | m_runner->installedTowers() : GemmaTowers();
    qint64 total = sizeOf(v, "text");
    if (parts.testFlag(GemmaTower::vision)) total += sizeOf(v, "vision");
    if (parts.testFlag(GemmaTower::audio)) total += sizeOf(v, "audio");
    return total;
}

QVariantList SearchAISettingsModel::variants() const {
    QVariantList out;
    if (!m_runner) return out;
    for (const EmbedVariant& v : EmbedCatalog::all()) {
        QStringList second;
        if (!v.detail.isEmpty()) second.append(v.detail);
        const qint64 size = bytes(v);
        if (size > 0) second.append(Fmt::bytes(size));
        QString controls;
        // Only the runner's current variant can show a download or be in use. The others offer a
        // switch, or show that they are installed already.
        if (v.id == m_runner->variantID())
            controls = downloading() ? QStringLiteral("spinner")
                       : installed() ? QStringLiteral("inUse")
                                     : QStringLiteral("download");
        else
            controls = m_runner->isInstalled(v.id) ? QStringLiteral("installed") : QStringLiteral("use");
        out.append(QVariantMap{{QStringLiteral("id"), v.id},
                               {QStringLiteral("title"), v.title},
                               {QStringLiteral("subtitle"), second.join(QStringLiteral(" · "))},
                               {QStringLiteral("controls"), controls},
                               {QStringLiteral("enabled"), !downloading()}});
    }
    return out;
}

QString SearchAISettingsModel::towerLabel(const QString& title, const QString& key) const {
    const std::optional<EmbedVariant> v = currentVariant();
    const qint64 size = v ? sizeOf(*v, key.toLatin1().constData()) : 0;
    return size >= 1 ? title + QStringLiteral(" (+") + Fmt::bytes(size) + QStringLiteral(")") : title;
}

bool SearchAISettingsModel::photosOn() const {
    return m_runner && m_runner->installedTowers().testFlag(GemmaTower::vision);
}

bool SearchAISettingsModel::audioOn() const {
    return m_runner && m_runner->installedTowers().testFlag(GemmaTower::audio);
}

void SearchAISettingsModel::setTower(const QString& key, bool on) {
    const std::optional<GemmaTower> tower = towerOf(key);
    if (!m_runner || !tower) return;
    if (on)
        m_runner->install(*tower);
    else
        m_runner->removeTower(*tower);
}

void SearchAISettingsModel::download() {
    // Text is added to the selected parts because the model counts as installed only with it;
    // optional parts chosen earlier are downloaded along.
    if (m_runner) m_runner->install(m_runner->towers() | GemmaTower::text);
}

void SearchAISettingsModel::use(const QString& id) {
    if (m_runner) m_runner->select(id);
}

void SearchAISettingsModel::remove(const QString& id) {
    if (m_runner) m_runner->deleteVariant(id);
}

// --- photo understanding

QString SearchAISettingsModel::photosPartKind() const {
    if (!m_runner) return QStringLiteral("download");
    // The part must be both selected and installed to be used. photosOn() looks at the installed
    // parts alone, so the two can differ.
    const bool canSearch = m_runner->towers().testFlag(GemmaTower::vision) &&
                           m_runner->installedTowers().testFlag(GemmaTower::vision);
    if (canSearch) return QStringLiteral("on");
    // Tested before "turnOn", so that a running download hides the offer to turn on a part that is
    // installed but not selected.
    if (downloading()) return QStringLiteral("downloading");
    if (m_runner->installedTowers().testFlag(GemmaTower::vision)) return QStringLiteral("turnOn");
    return QStringLiteral("download");
}

QString SearchAISettingsModel::photosPartText() const {
    const QString kind = photosPartKind();
    if (kind == QLatin1String("on")) return QStringLiteral("On: the Photos part reads each picture");
    if (kind == QLatin1String("downloading")) return QStringLiteral("Downloading…");
    if (kind == QLatin1String("turnOn")) return QStringLiteral("Turn On Photos");
    std::optional<EmbedVariant> v = currentVariant();
    // With an unknown variant, or no runner, the size of the first catalogue entry is shown; with
    // an empty catalogue it is 0 bytes.
    if (!v && !EmbedCatalog::all().empty()) v = EmbedCatalog::all().front();
    return QStringLiteral("Download Photos Part (") + Fmt::bytes(v ? sizeOf(*v, "vision") : 0) +
           QStringLiteral(")");
}

void SearchAISettingsModel::installPhotosPart() {
    if (m_runner) m_runner->install(GemmaTower::vision);
}

QString SearchAISettingsModel::lookedAtText() const {
    if (!m_photoStats) return QString();
    return integer(m_photoStats->analyzed) + QStringLiteral(" of ") + integer(m_photoStats->total) +
           QStringLiteral(" photos & videos");
}

QString SearchAISettingsModel::foundText() const {
    if (!m_photoStats) return QString();
    return integer(m_photoStats->withFaces) + QStringLiteral(" with people · ") +
           integer(m_photoStats->utility) + QStringLiteral(" screenshots & documents");
}

QString SearchAISettingsModel::unreadText() const {
    // Shown only while the photos part is on and behind: with 1200 photos in total and 900 read it
    // reports 300.
    if (!m_photoStats || photosPartKind() != QLatin1String("on") || m_photoStats->read >= m_photoStats->total)
        return QString();
    return integer(m_photoStats->total - m_photoStats->read) +
           QStringLiteral(" photos not yet read by the Photos part. “Look at Photos Now” catches up.");
}

bool SearchAISettingsModel::visionAuto() const {
    return m_scan && m_scan->visionAuto();
}

void SearchAISettingsModel::setVisionAuto(bool on) {
    if (m_scan) m_scan->setVisionAuto(on);
}

bool SearchAISettingsModel::analyzerWorking() const {
    return m_analyzer && m_analyzer->looking();
}

double SearchAISettingsModel::analyzerProgress() const {
    if (!m_analyzer) return 0;
    const int processed = m_analyzer->processed();
    // The total is an estimate that the processed count can pass. Taking the largest of the three
    // keeps the result at 1 or below and the divisor above 0: 120 of 100 gives 1, and 0 of 0 gives
    // 0.
    return double(processed) / double(std::max({processed, m_analyzer->total(), 1}));
}

QString SearchAISettingsModel::analyzerText() const {
    if (!m_analyzer) return QString();
    return integer(m_analyzer->processed()) + QStringLiteral(" of ~") + integer(m_analyzer->total());
}

void SearchAISettingsModel::lookAtPhotos() {
    if (m_analyzer) m_analyzer->start();
}

void SearchAISettingsModel::stopPhotos() {
    if (m_analyzer) m_analyzer->stop();
}

// Combines what can make the photo counts stale: index revision, analyzer tick and whether it is
// working, for example "7|3|false". The separators keep 1 and 23 distinct from 12 and 3.
QString SearchAISettingsModel::photoKey() const {
    return QString::number(m_indexRevision ? m_indexRevision->value() : 0) + QLatin1Char('|') +
           QString::number(m_analyzer ? m_analyzer->tick() : 0) + QLatin1Char('|') +
           (analyzerWorking() ? QStringLiteral("true") : QStringLiteral("false"));
}

void SearchAISettingsModel::followPhotoKey() {
    // Returns before the key is stored, so a change that arrives now is not marked as read.
    if (!m_active || !m_analyzer || !m_analyzer->core()) return;
    const QString key = photoKey();
    if (key == m_photoKeyShown) return;
    // Stored before the read finishes, so repeated signals with the same key do not start it
    // again. The raised generation makes any read still under way obsolete.
    m_photoKeyShown = key;
    loadPhotoStats(this, ++m_photoGeneration);
}

QCoro::Task<void> SearchAISettingsModel::loadPhotoStats(QPointer<SearchAISettingsModel> self,
                                                        qint64 generation) {
    Core* core = self && self->m_analyzer ? self->m_analyzer->core() : nullptr;
    if (!core) co_return;
    std::optional<PhotoStats> stats;
    try {
        nlohmann::json request = {{"op", "vision_stats"}};
        QCoro::Task<PhotoStats> query = core->query<PhotoStats>(std::move(request));
        stats = co_await std::move(query);
    } catch (...) {
        // Any failure hides the counts until the next read.
        stats.reset();
    }
    // A newer read may have started during the wait; only the latest may set the counts, whatever
    // order the answers arrive in.
    if (!self || generation != self->m_photoGeneration) co_return;
    // Equal counts, including none before and after, cause no redraw.
    if (self->m_photoStats == stats) co_return;
    self->m_photoStats = stats;
    self->bump();
}

// --- what to index

QString SearchAISettingsModel::groupTitle(const QString& name) {
    static const QHash<QString, QString> titles = {
        {QStringLiteral("documents"), QStringLiteral("Documents")},
        {QStringLiteral("office"), QStringLiteral("Office files")},
        {QStringLiteral("code"), QStringLiteral("Text & code")},
        {QStringLiteral("images"), QStringLiteral("Photos & images")},
        {QStringLiteral("video"), QStringLiteral("Videos")},
        {QStringLiteral("audio"), QStringLiteral("Audio")},
        {QStringLiteral("installers"), QStringLiteral("Installers & archives")}};
    // A group without a fixed title gets its own name with each word capitalised: "raw photos"
    // becomes "Raw Photos".
    if (const auto it = titles.find(name); it != titles.end()) return *it;
    QString out = name;
    for (qsizetype i = 0; i < out.size(); ++i)
        if (i == 0 || out[i - 1].isSpace()) out[i] = out[i].toUpper();
    return out;
}

void SearchAISettingsModel::setScopeMode(const QString& mode) {
    // Setting the same mode again neither redraws nor restarts the delay, so a view that writes
    // back what it was given causes no write.
    if (m_scopeMode == mode) return;
    m_scopeMode = mode;
    bump();
    scheduleScope();
}

QVariantList SearchAISettingsModel::scopeGroupRows() const {
    QVariantList out;
    if (!m_runner) return out;
    // The extensions come from the runner but the on state from the draft, so a switch shows its
    // new position before the delayed write.
    for (const SearchAIRunner::ScopeGroup& g : m_runner->scopeGroups())
        out.append(QVariantMap{{QStringLiteral("name"), g.name},
                               {QStringLiteral("title"), groupTitle(g.name)},
                               {QStringLiteral("exts"), g.exts.join(QStringLiteral(", "))},
                               {QStringLiteral("on"), m_scopeGroups.contains(g.name)}});
    return out;
}

void SearchAISettingsModel::setGroup(const QString& name, bool on) {
    if (on)
        m_scopeGroups.insert(name);
    else
        m_scopeGroups.remove(name);
    bump();
    scheduleScope();
}

void SearchAISettingsModel::setScopeOther(const QString& text) {
    if (m_scopeOther == text) return;
    m_scopeOther = text;
    bump();
    scheduleScope();
}

// Replaces the draft with the runner's scope. A group is on only if all its extensions are listed;
// the remaining extensions go into the free text. For a group of jpg and png, the list jpg, png,
// md turns it on and leaves "md"; the list jpg, md leaves it off with "jpg, md".
void SearchAISettingsModel::syncScope() {
    if (!m_runner) return;
    m_scopeMode = m_runner->scopeMode();
    const QStringList exts = m_runner->scopeExts();
    m_scopeGroups.clear();
    QSet<QString> covered;
    for (const SearchAIRunner::ScopeGroup& g : m_runner->scopeGroups()) {
        // An empty group would pass the test below without a single match and appear as on.
        if (g.exts.isEmpty()) continue;
        bool all = true;
        for (const QString& e : g.exts) all = all && exts.contains(e);
        if (!all) continue;
        m_scopeGroups.insert(g.name);
        for (const QString& e : g.exts) covered.insert(e);
    }
    QStringList rest;
    for (const QString& e : exts)
        if (!covered.contains(e)) rest.append(e);
    m_scopeOther = rest.join(QStringLiteral(", "));
    // No scheduleScope() here: the draft was just read from the runner and must not be written
    // back as an edit.
    bump();
}

// The extensions of the switched-on groups come first, in the runner's order, then the typed ones.
// A name in m_scopeGroups that the runner does not list adds nothing.
QStringList SearchAISettingsModel::draftExts() const {
    QStringList out;
    if (m_runner)
        for (const SearchAIRunner::ScopeGroup& g : m_runner->scopeGroups())
            if (m_scopeGroups.contains(g.name)) out += g.exts;
    for (const QString& piece : m_scopeOther.split(QLatin1Char(',')))
        if (!piece.isEmpty()) out.append(piece);
    return out;
}

void SearchAISettingsModel::scheduleScope() {
    DelayClock& clock = m_clock ? *m_clock : DelayClock::system();
    // Each edit restarts the wait: edits at 0, 200 and 400 ms lead to one write at 1000 ms.
    if (m_scopeTicket) clock.cancel(*m_scopeTicket);
    // The write uses this snapshot, so a syncScope() during the wait does not change what is sent.
    m_scheduledMode = m_scopeMode;
    m_scheduledExts = draftExts();
    m_scopeTicket = clock.after(kScopeDelay, [this] { fireScopeWrite(); });
}

void SearchAISettingsModel::fireScopeWrite() {
    // The destructor calls this while the delay still runs; without the cancel the clock would
    // later call into a deleted model. The reset below keeps a finished write from being repeated
    // by the destructor.
    if (m_scopeTicket) (m_clock ? *m_clock : DelayClock::system()).cancel(*m_scopeTicket);
    m_scopeTicket.reset();
    writeScope(m_runner, m_scheduledMode, m_scheduledExts);
}

// Works on its own copies and not on the model, because the write may still be running after the
// model is gone.
QCoro::Task<void> SearchAISettingsModel::writeScope(QPointer<SearchAIRunner> runner, QString mode,
                                                    QStringList exts) {
    if (!runner) co_return;
    QCoro::Task<void> write = runner->setScope(std::move(mode), std::move(exts));
    co_await std::move(write);
}

// --- index

QVariantList SearchAISettingsModel::dims() const {
    QVariantList out;
    for (int d : EmbedRunner::dimensions) out.append(d);
    return out;
}

int SearchAISettingsModel::selectedDim() const {
    // A choice awaiting confirmation takes precedence over the runner's dimension; without either
    // the result is 0.
    return m_pendingDim.value_or(m_runner ? m_runner->dim() : 0);
}

void SearchAISettingsModel::chooseDim(int dim) {
    if (!m_runner) return;
    // Choosing the dimension already in use withdraws the pending choice. With the runner at 768,
    // choosing 256 makes 256 pending and choosing 768 again clears it. The runner itself is not
    // changed until rebuildIndex().
    const std::optional<int> next = dim == m_runner->dim() ? std::nullopt : std::optional(dim);
    if (next == m_pendingDim) return;
    m_pendingDim = next;
    bump();
}

QString SearchAISettingsModel::resizeMessage() const {
    return QStringLiteral("Every file is embedded again at ") + QString::number(selectedDim()) +
           QStringLiteral(" dimensions. This can take a while on a large index.");
}

void SearchAISettingsModel::rebuildIndex() {
    // Must come before cancelResize(), which clears the pending value. From then on selectedDim()
    // reports the runner's own dimension.
    if (m_pendingDim && m_runner) m_runner->setDimension(*m_pendingDim);
    cancelResize();
}

void SearchAISettingsModel::cancelResize() {
    if (!m_pendingDim) return;
    m_pendingDim.reset();
    bump();
}

// Only raises the question; the index is left alone until reindexAll().
void SearchAISettingsModel::askReindex() {
    m_confirmReindex = true;
    bump();
}

void SearchAISettingsModel::reindexAll() {
    if (m_runner) m_runner->reindex();
    // Takes the question away in either case; cancelReindex() redraws only if it was open.
    cancelReindex();
}

void SearchAISettingsModel::cancelReindex() {
    if (!m_confirmReindex) return;
    m_confirmReindex = false;
    bump();
}

bool SearchAISettingsModel::autoIndex() const {
    return m_runner && m_runner->autoIndex();
}

void SearchAISettingsModel::setAutoIndex(bool on) {
    if (m_runner) m_runner->setAutoIndex(on);
}

QString SearchAISettingsModel::statusKind() const {
    // A missing runner reads as idle. The switch has no default, so compilers that check enum
    // switches can point out a kind added later.
    switch (m_runner ? m_runner->status().kind : Kind::idle) {
        case Kind::downloading:
            return QStringLiteral("downloading");
        case Kind::indexing:
            return QStringLiteral("indexing");
        case Kind::failed:
            return QStringLiteral("failed");
        case Kind::loading:
            return QStringLiteral("loading");
        case Kind::idle:
            break;
    }
    return QStringLiteral("idle");
}

QString SearchAISettingsModel::statusText() const {
    if (!m_runner) return QStringLiteral("Not installed");
    const EmbedRunner::Status s = m_runner->status();
    const std::optional<QString> eta = m_runner->etaText();
    // The remaining time follows both the download and the indexing text, and is left out when the
    // runner has no estimate.
    const QString tail = eta ? QStringLiteral(" · ") + *eta : QString();
    switch (s.kind) {
        case Kind::downloading:
            // The fraction runs from 0 to 1 and is rounded to whole percent: 0.426 shows as 43%.
            return QStringLiteral("Downloading ") + QString::number(qint64(std::round(s.fraction * 100))) +
                   QStringLiteral("%") + tail;
        case Kind::indexing:
            return QStringLiteral("Indexing ") + integer(s.done) + QStringLiteral(" of ") + integer(s.total) +
                   tail;
        case Kind::failed:
            return QStringLiteral("Error: ") + s.message;
        case Kind::loading:
            return QStringLiteral("Loading model…");
        case Kind::idle:
            break;
    }
    // Idle alone does not say whether a model is there, so the installed text part decides between
    // the two texts.
    return installed() ? QStringLiteral("Ready") : QStringLiteral("Not installed");
}

double SearchAISettingsModel::statusProgress() const {
    if (!m_runner) return 0;
    const EmbedRunner::Status s = m_runner->status();
    if (s.kind == Kind::downloading) return s.fraction;
    // The lower limit of 1 avoids dividing by zero before the total is known: 0 of 0 gives 0, and
    // 50 of 200 gives 0.25.
    if (s.kind == Kind::indexing) return double(s.done) / double(std::max<qint64>(s.total, 1));
    return 0;
}

QString SearchAISettingsModel::statusTip() const {
    return m_runner && m_runner->status().kind == Kind::failed ? m_runner->status().message : QString();
}

QString SearchAISettingsModel::statsLine() const {
    const std::optional<EmbedStats> s = m_runner ? m_runner->stats() : std::nullopt;
    // Hidden both before the first counts arrive and for an empty index, so the view never shows a
    // row of zeros.
    if (!s || s->total < 1) return QString();
    return integer(s->total) + QStringLiteral(" indexed: ") + integer(s->text) + QStringLiteral(" text · ") +
           integer(s->image) + QStringLiteral(" photos · ") + integer(s->audio) +
           QStringLiteral(" audio · ") + Fmt::bytes(s->bytes) + QStringLiteral(" on disk");
}

QString SearchAISettingsModel::pendingLine() const {
    const std::optional<EmbedStats> s = m_runner ? m_runner->stats() : std::nullopt;
    if (!s || s->pending < 1) return QString();
    return Fmt::count(s->pending, QStringLiteral("file")) + QStringLiteral(" waiting to be indexed.");
}

bool SearchAISettingsModel::indexEnabled() const {
    // Needs the text part and no running work, since a pass cannot start during a download, a load
    // or another pass.
    return installed() && !working();
}

bool SearchAISettingsModel::stopEnabled() const {
    return working();
}

void SearchAISettingsModel::indexRemaining() {
    // The condition is tested again at the call, so a request that arrives after work has begun
    // does nothing.
    if (m_runner && indexEnabled()) m_runner->start();
}

void SearchAISettingsModel::stop() {
    if (m_runner) m_runner->stop();
}
