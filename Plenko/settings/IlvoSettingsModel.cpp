/*
 * Presents the model runner's state to the settings page and passes the page's actions on to it.
 * The runner, the scan settings and the photo analyzer are set from outside and may be absent, in
 * which case the getters give empty or false values. Their change signals are all forwarded as
 * this object's one change signal, on which the page reads everything again. Choosing, removing
 * and forgetting are coroutines that raise the index revision once the runner or the core has
 * finished.
 */
#include "IlvoSettingsModel.h"

#include <QVariantMap>

#include "Core.h"
#include "IndexRevision.h"
#include "ScanSettings.h"
#include "VisualAnalyzer.h"

// `processed` matters only for running and done: with 12 they read "Classifying (12)" and "Ready ·
// last run classified 12". The switch has no default, so a compiler that warns about unhandled
// enum values will point here when a kind is added.
QString IlvoSettingsModel::statusText(const IlvoRunner::Status& status, int processed) {
    using Kind = IlvoRunner::Kind;
    switch (status.kind) {
        case Kind::idle:
            return QStringLiteral("Ready");
        case Kind::notInstalled:
            return QStringLiteral("Not installed");
        case Kind::installing:
            return QStringLiteral("Installing…");
        case Kind::loading:
            return QStringLiteral("Loading model…");
        case Kind::running:
            return QStringLiteral("Classifying (%1)").arg(processed);
        case Kind::done:
            return QStringLiteral("Ready · last run classified %1").arg(processed);
        case Kind::failed:
            return QStringLiteral("Error: ") + status.message;
    }
    return {};
}

// Empty parts are left out before joining, so no separator stands alone: a detail and a size
// without a license give "detail · size".
QString IlvoSettingsModel::subtitle(const IlvoCatalog::Model& model) {
    QStringList parts;
    for (const QString* text : {&model.detail, &model.license, &model.size})
        if (!text->isEmpty()) parts.append(*text);
    return parts.join(QStringLiteral(" · "));
}

// The order of the tests decides. During an install the chosen model shows the spinner even if it
// is already downloaded, while the other models keep "use" or "install" according to their own
// download.
IlvoSettingsModel::Controls IlvoSettingsModel::controls(bool installing, bool chosen, bool downloaded) {
    if (installing && chosen) return Controls::spinner;
    if (downloaded) return chosen ? Controls::inUse : Controls::use;
    return Controls::install;
}

// Empty lines are skipped, so a log ending in a line break still yields its last text: "a\nb\n"
// gives "b". A log without any text gives the placeholder.
QString IlvoSettingsModel::lastLine(const QString& log) {
    const QStringList lines = log.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return lines.isEmpty() ? QStringLiteral("Downloading…") : lines.last();
}

IlvoSettingsModel::IlvoSettingsModel(QObject* parent) : QObject(parent) {}

ScanSettings* IlvoSettingsModel::scanSettings() const {
    return m_scan;
}

// Setting the same object again does nothing. Otherwise follow() runs before the signals, so the
// new object is already being listened to when the page reacts.
void IlvoSettingsModel::setScanSettings(ScanSettings* settings) {
    if (m_scan == settings) return;
    m_scan = settings;
    follow();
    emit scanSettingsChanged();
    emit changed();
}

IndexRevision* IlvoSettingsModel::indexRevision() const {
    return m_revision;
}

// No follow() here: the revision is only raised by this object, never listened to.
void IlvoSettingsModel::setIndexRevision(IndexRevision* revision) {
    if (m_revision == revision) return;
    m_revision = revision;
    emit indexRevisionChanged();
}

void IlvoSettingsModel::setIlvo(IlvoRunner* ilvo) {
    if (m_ilvo == ilvo) return;
    m_ilvo = ilvo;
    follow();
    emit ilvoChanged();
    emit changed();
}

VisualAnalyzer* IlvoSettingsModel::analyzer() const {
    return m_visual;
}

void IlvoSettingsModel::setAnalyzer(VisualAnalyzer* visual) {
    if (m_visual == visual) return;
    m_visual = visual;
    follow();
    emit analyzerChanged();
    emit changed();
}

// Drops every old connection and builds the set anew from the objects present. Without the first
// step a replaced object would go on signalling, and one that stayed would be connected twice.
void IlvoSettingsModel::follow() {
    for (const QMetaObject::Connection& c : m_connections) disconnect(c);
    m_connections.clear();
    if (m_ilvo) m_connections << connect(m_ilvo, &IlvoRunner::changed, this, &IlvoSettingsModel::changed);
    if (m_scan)
        m_connections << connect(m_scan, &ScanSettings::ilvoAutoChanged, this, &IlvoSettingsModel::changed);
    if (m_visual)
        m_connections << connect(m_visual, &VisualAnalyzer::changed, this, &IlvoSettingsModel::changed);
}

QString IlvoSettingsModel::statusText() const {
    IlvoRunner* r = runner();
    return r ? statusText(r->state(), r->processed()) : QString();
}

QVariantList IlvoSettingsModel::rows() const {
    IlvoRunner* r = runner();
    if (!r) return {};
    // Indexed by the numeric value of Controls, so the order here must match the order of the
    // enum's values.
    static const char* const names[] = {"spinner", "inUse", "use", "install"};
    const QString chosen = r->chosenModel();
    const bool installing = r->state().kind == IlvoRunner::Kind::installing;
    QVariantList rows;
    // The list is built anew on each call from the catalog, which is given the runner's own
    // defaults. A busy runner disables every row, not just the one being installed.
    for (const IlvoCatalog::Model& m : IlvoCatalog::all(r->defaults())) {
        const Controls c = controls(installing, m.id == chosen, r->isDownloaded(m.id));
        rows.append(QVariantMap{{QStringLiteral("id"), m.id},
                                {QStringLiteral("title"), m.title},
                                {QStringLiteral("subtitle"), subtitle(m)},
                                {QStringLiteral("controls"), QString::fromLatin1(names[int(c)])},
                                {QStringLiteral("enabled"), !r->busy()}});
    }
    return rows;
}

bool IlvoSettingsModel::busy() const {
    return runner() && runner()->busy();
}

bool IlvoSettingsModel::installing() const {
    return runner() && runner()->state().kind == IlvoRunner::Kind::installing;
}

QString IlvoSettingsModel::progressLine() const {
    return runner() ? lastLine(runner()->installLog()) : QString();
}

QString IlvoSettingsModel::installLog() const {
    return runner() ? runner()->installLog() : QString();
}

bool IlvoSettingsModel::autoRun() const {
    return m_scan && m_scan->ilvoAuto();
}

// Sends no signal itself; the change comes back through ilvoAutoChanged. Without scan settings the
// switch has no effect and autoRun() stays false.
void IlvoSettingsModel::setAutoRun(bool on) {
    if (m_scan) m_scan->setIlvoAuto(on);
}

bool IlvoSettingsModel::autoEnabled() const {
    return runner() && runner()->installed();
}

// Needs an installed and idle runner, and no look by the analyzer under way. A missing analyzer
// does not block it.
bool IlvoSettingsModel::readPhotosEnabled() const {
    IlvoRunner* r = runner();
    const bool looking = m_visual && m_visual->looking();
    return r && r->installed() && !r->busy() && !looking;
}

// The slash is the only test of form: "owner/model" is accepted and "model" is not.
bool IlvoSettingsModel::canInstallCustom(const QString& text) const {
    return !busy() && text.contains(QLatin1Char('/'));
}

void IlvoSettingsModel::install(const QString& id) {
    if (m_ilvo) m_ilvo->install(id);
}

// Tests again what the page's button tests, because this can be called while the runner is busy.
void IlvoSettingsModel::installCustom(const QString& text) {
    if (m_ilvo && canInstallCustom(text)) m_ilvo->install(text);
}

void IlvoSettingsModel::use(const QString& id) {
    useTask(m_revision, m_ilvo, id);
}

// Static and holding its objects by QPointer, so it runs on if the settings model is destroyed.
// The revision is raised only after the wait, when the new choice is in force for whoever reads
// again.
QCoro::Task<void> IlvoSettingsModel::useTask(QPointer<IndexRevision> revision, QPointer<IlvoRunner> ilvo,
                                             QString id) {
    if (!ilvo) co_return;
    co_await ilvo->use(id);
    if (revision) revision->raise();
}

void IlvoSettingsModel::remove(const QString& id) {
    removeTask(m_revision, m_ilvo, id);
}

// Follows the same order as useTask(): first the removal, then the revision, which is tested again
// because it may have gone during the wait.
QCoro::Task<void> IlvoSettingsModel::removeTask(QPointer<IndexRevision> revision, QPointer<IlvoRunner> ilvo,
                                                QString id) {
    if (!ilvo) co_return;
    co_await ilvo->remove(id);
    if (revision) revision->raise();
}

void IlvoSettingsModel::readPhotos() {
    if (m_ilvo) m_ilvo->readPhotos();
}

void IlvoSettingsModel::forget() {
    forgetTask(m_revision, m_ilvo);
}

QCoro::Task<void> IlvoSettingsModel::forgetTask(QPointer<IndexRevision> revision, QPointer<IlvoRunner> ilvo) {
    if (!ilvo) co_return;
    // Fetched before the wait, since the runner may be gone afterwards and is not used again.
    Core* core = &ilvo->core();
    try {
        nlohmann::json request = {{"op", "ilvo_clear"}};
        co_await core->run(std::move(request));
    } catch (...) {
        // The revision moves either way, so the pages re-read what is stored.
    }
    // Stands behind the try block and not inside it, so that a failed clear reaches it as well.
    if (revision) revision->raise();
}
