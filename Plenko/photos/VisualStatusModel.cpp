/*
 * Combines two sources into what the strip shows: counts queried from the core, and the analyser's
 * live progress. A new revision or a change of the analyser runs refresh(), which keys the query
 * and emits changed(); the query's answer goes to m_stats and emits changed() again. The getters
 * work out their text and numbers from m_stats and the analyser at each call, so one signal serves
 * them.
 */
#include "VisualStatusModel.h"

#include <QFileInfo>
#include <QLocale>

#include "AppState.h"
#include "Core.h"
#include "JsonDecode.h"
#include "VisualAnalyzer.h"

void decodeRecord(const nlohmann::json& j, VisualStatusModel::Stats& out, const JsonDecode::Path& at) {
    JsonDecode::Object o(j, at);
    o.field("total", out.total);
    o.field("analyzed", out.analyzed);
    o.field("read", out.read);
}

namespace {

// "vision_stats", or none when it fails or does not decode.
QCoro::Task<std::optional<VisualStatusModel::Stats>> readStats(Core* core) {
    try {
        nlohmann::json request = {{"op", "vision_stats"}};
        QCoro::Task<VisualStatusModel::Stats> ask = core->query<VisualStatusModel::Stats>(std::move(request));
        VisualStatusModel::Stats stats = co_await std::move(ask);
        co_return stats;
    } catch (...) {
        co_return std::nullopt;
    }
}

}  // namespace

VisualStatusModel::VisualStatusModel(QObject* parent) : QObject(parent) {}

VisualStatusModel::~VisualStatusModel() = default;

AppState* VisualStatusModel::appState() const {
    return m_state;
}

void VisualStatusModel::setAppState(AppState* state) {
    if (m_state == state) return;
    m_state = state;
    // These counts came from the previous state's core; dropped here, they can raise no prompt
    // before the new query answers.
    m_stats.reset();
    m_query.reset();
    if (state) {
        Core* core = state->core();
        m_query = std::make_unique<KeyedQuery<std::optional<Stats>>>(
            this, [core] { return readStats(core); },
            [this](std::optional<Stats> stats) {
                // A failed read arrives as none and clears the earlier counts, so the prompt goes
                // away instead of showing an outdated number.
                m_stats = stats;
                emit changed();
            });
    }
    follow();
    emit appStateChanged();
    refresh();
}

VisualAnalyzer* VisualStatusModel::analyzer() const {
    return m_visual;
}

void VisualStatusModel::setAnalyzer(VisualAnalyzer* visual) {
    if (m_visual == visual) return;
    m_visual = visual;
    follow();
    emit analyzerChanged();
    refresh();
}

void VisualStatusModel::follow() {
    // Both links are dropped and made anew, because either setter calls this while the other
    // object stays: a link left in place would be doubled and run refresh() twice per signal.
    for (const QMetaObject::Connection& c : m_connections) disconnect(c);
    m_connections.clear();
    if (m_state)
        m_connections << connect(m_state, &AppState::revisionChanged, this, &VisualStatusModel::refresh);
    if (m_visual)
        m_connections << connect(m_visual, &VisualAnalyzer::changed, this, &VisualStatusModel::refresh);
}

bool VisualStatusModel::busy() const {
    return m_visual && m_visual->looking();
}

void VisualStatusModel::refresh() {
    // The key joins revision and busy state: "42|true" becomes "42|false" when the pass ends,
    // while progress within a pass leaves it the same. changed() goes out either way, since
    // progress moves without new counts.
    if (m_state && m_query)
        m_query->setKey(QString::number(m_state->revision()) + QLatin1Char('|') +
                        (busy() ? QStringLiteral("true") : QStringLiteral("false")));
    emit changed();
}

qint64 VisualStatusModel::pending(const Stats& stats, bool canSearch) {
    // With total 100, analyzed 90 and read 40, 60 are pending when canSearch is set and 10 when it
    // is not.
    return std::max<qint64>(0, stats.total - (canSearch ? stats.read : stats.analyzed));
}

QString VisualStatusModel::prompt(qint64 pending) {
    return QStringLiteral("Plenko hasn't looked at ") + QLocale().toString(pending) + QLatin1Char(' ') +
           (pending == 1 ? QStringLiteral("photo or video") : QStringLiteral("photos and videos")) +
           QStringLiteral(" yet. Memories and Search get better once it has.");
}

QString VisualStatusModel::mode() const {
    if (busy()) return QStringLiteral("running");
    if (m_stats && m_visual && pending(*m_stats, m_visual->canSearch()) >= 1) return QStringLiteral("prompt");
    return QStringLiteral("none");
}

int VisualStatusModel::progressValue() const {
    return m_visual ? m_visual->processed() : 0;
}

int VisualStatusModel::progressTotal() const {
    if (!m_visual) return 1;
    // The total is approximate and processed() may pass it: 120 done of 100 gives 120. The floor
    // of 1 keeps the range from being empty.
    return std::max({m_visual->processed(), m_visual->total(), 1});
}

QString VisualStatusModel::runningText() const {
    if (!m_visual) return {};
    const QLocale locale;
    return QStringLiteral("Looking at photos \u00b7 ") + locale.toString(m_visual->processed()) +
           QStringLiteral(" of ~") + locale.toString(m_visual->total());
}

QString VisualStatusModel::currentName() const {
    if (!m_visual || !m_visual->current()) return {};
    return QFileInfo(*m_visual->current()).fileName();
}

QString VisualStatusModel::promptText() const {
    if (!m_stats || !m_visual) return {};
    return prompt(pending(*m_stats, m_visual->canSearch()));
}

void VisualStatusModel::stop() {
    if (m_visual) m_visual->stop();
}

void VisualStatusModel::lookAtPhotos() {
    if (m_visual && m_state) m_visual->start();
}
