/*
 * Decides what the Ilvo status line shows and passes its buttons on to the runner. A changed
 * revision, runner or analyser goes through follow(), which remakes the signal connections and the
 * count query. From then on each signal lands in refresh(), which gathers the inputs, lets
 * content() pick the line, emits changed() and last hands the query its key. The counts that come
 * back pass through applyCounts() into refresh() again. Without both a revision and a runner, the
 * line is empty and the buttons do nothing.
 */
#include "IlvoStatusModel.h"

#include <QLocale>
#include <algorithm>

#include "Candidate.h"
#include "Core.h"
#include "Defaults.h"
#include "Fmt.h"
#include "VisualAnalyzer.h"

namespace {

// refresh() reads this setting and hide() writes it, so both must use the same key.
const QString kDismissedKey = QStringLiteral("ilvoHintDismissed");

// Digits are grouped the way the default locale does it: 12345 reads "12,345" in US English.
QString grouped(qint64 n) {
    return QLocale().toString(n);
}

}  // namespace

QString IlvoStatusModel::lineName(Line line) {
    switch (line) {
        case Line::none:
            return QStringLiteral("none");
        case Line::waiting:
            return QStringLiteral("waiting");
        case Line::installing:
            return QStringLiteral("installing");
        case Line::loading:
            return QStringLiteral("loading");
        case Line::progress:
            return QStringLiteral("progress");
        case Line::failed:
            return QStringLiteral("failed");
        case Line::summary:
            return QStringLiteral("summary");
        case Line::hint:
            return QStringLiteral("hint");
    }
    return {};
}

// Works from its inputs alone and touches no member. The order of the tests is the priority:
// waiting for the photo analyser comes before the switch, so it also hides a failure, the summary
// and the hint.
IlvoStatusModel::Content IlvoStatusModel::content(const Inputs& in) {
    using Kind = IlvoRunner::Kind;
    const Kind kind = in.status.kind;
    // Work already under way keeps its own line, even with afterVision set and the analyser
    // looking.
    const bool busy = kind == Kind::installing || kind == Kind::loading || kind == Kind::running;
    Content c;
    if (in.afterVision && in.looking && !busy) {
        c.line = Line::waiting;
        c.text = QStringLiteral("Photo analysis is looking at photos. Ilvo reads them when that finishes.");
        return c;
    }
    switch (kind) {
        case Kind::idle:
        case Kind::done:
            if (in.installed) {
                if (in.todo <= 0 && in.waitVision <= 0) return c;
                c.line = Line::summary;
                if (in.todo >= 1)
                    c.text = QStringLiteral("Ilvo hasn't read ") +
                             Fmt::count(in.todo, QStringLiteral("file")) + QStringLiteral(" yet.");
                // One second line has to serve two messages, and photos still waiting win. With
                // waitVision 2 and imageTodo 3 only the 2 waiting photos are mentioned.
                if (in.waitVision >= 1)
                    c.secondText =
                        Fmt::count(in.waitVision, QStringLiteral("photo")) +
                        QStringLiteral(" waiting for photo analysis, so Ilvo can read what's in them.");
                else if (in.imageTodo >= 1)
                    c.secondText = QStringLiteral("Photos include what photo analysis already saw.");
                c.showReadPhotos = in.waitVision > 0 || in.imageTodo > 0;
                c.readPhotosEnabled = !busy && !in.looking;
                c.showAsk = in.todo >= 1;
                return c;
            }
            // Idle or done without an installed Ilvo is treated like notInstalled and gets the
            // set-up hint.
            [[fallthrough]];
        case Kind::notInstalled:
            if (in.dismissed) return c;
            c.line = Line::hint;
            c.text = QStringLiteral(
                "Want a second opinion? Set up Ilvo once. It downloads onto this computer, then reads each "
                "suggestion on "
                "its own after every scan.");
            c.setUpEnabled = !busy;
            return c;
        case Kind::installing:
            c.line = Line::installing;
            c.text = QStringLiteral("Setting up Ilvo…");
            return c;
        case Kind::loading:
            c.line = Line::loading;
            c.text = QStringLiteral("Ilvo is getting ready…");
            return c;
        case Kind::running: {
            c.line = Line::progress;
            c.barValue = double(in.processed);
            // The total is raised to at least processed and at least 1, so the bar neither
            // overruns nor gets an empty range. 12 processed of 10 gives 12 of 12; 0 of 0 gives a
            // bar at 0 of 1, while the text still reads "0 of 0…".
            c.barTotal = double(std::max({in.processed, in.total, qint64(1)}));
            const QString numbers = grouped(in.processed) + QStringLiteral(" of ") +
                                    grouped(std::max(in.total, in.processed)) + QStringLiteral("…");
            c.text = (in.imagesOnly ? QStringLiteral("Ilvo is reading photos · ")
                                    : QStringLiteral("Ilvo is double-checking ")) +
                     numbers;
            if (in.memories >= 1)
                c.memoriesText =
                    grouped(in.memories) +
                    (in.memories == 1 ? QStringLiteral(" memory") : QStringLiteral(" memories")) +
                    QStringLiteral(" set aside");
            return c;
        }
        case Kind::failed:
            c.line = Line::failed;
            c.text = QStringLiteral("Ilvo stopped: ") + in.status.message;
            c.tooltip = in.status.message;
            // The title must agree with retry(), which makes the same choice on installed().
            c.retryTitle = in.installed ? QStringLiteral("Try Again") : QStringLiteral("Try Setup Again");
            return c;
    }
    return c;
}

IlvoStatusModel::IlvoStatusModel(QObject* parent) : QObject(parent) {}

IlvoStatusModel::~IlvoStatusModel() = default;

void IlvoStatusModel::setIndexRevision(IndexRevision* revision) {
    if (m_revision == revision) return;
    m_revision = revision;
    follow();
    emit indexRevisionChanged();
}

void IlvoStatusModel::setIlvo(IlvoRunner* ilvo) {
    if (m_ilvo == ilvo) return;
    m_ilvo = ilvo;
    follow();
    emit ilvoChanged();
}

// Defined here because the header only forward-declares VisualAnalyzer, and turning the QPointer
// into a plain pointer needs the whole type.
VisualAnalyzer* IlvoStatusModel::analyzer() const {
    return m_visual;
}

void IlvoStatusModel::setAnalyzer(VisualAnalyzer* visual) {
    if (m_visual == visual) return;
    m_visual = visual;
    follow();
    emit analyzerChanged();
}

// Starts over from nothing: old connections go first, so a replaced object no longer triggers
// refresh(), and the counts return to 0, so one runner's numbers are not shown for another.
void IlvoStatusModel::follow() {
    for (const QMetaObject::Connection& c : m_connections) disconnect(c);
    m_connections.clear();
    m_counts.reset();
    m_todo = m_waitVision = m_imageTodo = 0;
    if (m_revision && m_ilvo) {
        // The query keeps this plain pointer, so the core must outlive m_counts. Setting another
        // runner makes a new query with that runner's core.
        Core* core = &m_ilvo->core();
        m_counts = std::make_unique<KeyedQuery<CandidatesPage>>(
            this,
            [core]() -> QCoro::Task<CandidatesPage> {
                // Only the page's three counters are used, hence a limit of 0 candidates.
                nlohmann::json request = {{"op", "candidates"}, {"limit", 0}};
                co_return co_await core->query<CandidatesPage>(std::move(request));
            },
            [this](CandidatesPage page) { applyCounts(page); });
        m_connections << connect(m_ilvo, &IlvoRunner::changed, this, &IlvoStatusModel::refresh)
                      << connect(m_revision, &IndexRevision::changed, this, &IlvoStatusModel::refresh);
        if (m_visual)
            m_connections << connect(m_visual, &VisualAnalyzer::changed, this, &IlvoStatusModel::refresh);
        // Taken from the analyser as it is now; a value left from a former one could look like a
        // pass that just ended and clear afterVision in the refresh below.
        m_wasLooking = m_visual && m_visual->looking();
    }
    refresh();
}

void IlvoStatusModel::applyCounts(const CandidatesPage& page) {
    m_todo = page.ilvoTodo;
    m_waitVision = page.ilvoWaitVision;
    m_imageTodo = page.ilvoImageTodo;
    // This does not go round forever, because the counts are no part of the key that refresh()
    // sets.
    refresh();
}

void IlvoStatusModel::refresh() {
    Inputs in;
    if (m_revision && m_ilvo) {
        IlvoRunner* ilvo = m_ilvo;
        const bool looking = m_visual && m_visual->looking();
        // The waiting line never outlives the analyser's pass.
        if (m_wasLooking && !looking && !ilvo->busy()) ilvo->setAfterVision(false);
        // Remembered so that afterVision is cleared only on the change from looking to not
        // looking. A wait set before the analyser has begun is left alone.
        m_wasLooking = looking;
        in.status = ilvo->state();
        in.installed = ilvo->installed();
        in.afterVision = ilvo->afterVision();
        in.imagesOnly = ilvo->imagesOnly();
        in.looking = looking;
        in.dismissed = ilvo->defaults().boolValue(kDismissedKey, false);
        in.processed = ilvo->processed();
        in.total = ilvo->total();
        in.memories = ilvo->memoriesFound();
        in.todo = m_todo;
        in.waitVision = m_waitVision;
        in.imageTodo = m_imageTodo;
    } else {
        // Not installed together with dismissed is the pair for which content() returns an empty
        // line, without even the hint.
        in.status = {IlvoRunner::Kind::notInstalled, {}};
        in.dismissed = true;
    }
    m_content = content(in);
    emit changed();
    // Last: a count that is answered at once refreshes again from inside setKey, and that
    // newer content must not be overwritten by this one's older counts.
    if (m_revision && m_ilvo && m_counts) {
        // A key looks like "7|3|false|0": revision, runner tick, busy flag, analyser tick, the
        // last being 0 when there is no analyser.
        m_counts->setKey(QStringLiteral("%1|%2|%3|%4")
                             .arg(m_revision->value())
                             .arg(m_ilvo->tick())
                             .arg(m_ilvo->busy() ? QStringLiteral("true") : QStringLiteral("false"))
                             .arg(m_visual ? m_visual->tick() : 0));
    }
}

// Clearing the flag removes the waiting line even if the analyser still reports that it is
// looking.
void IlvoStatusModel::stopWaiting() {
    if (!m_revision || !m_ilvo) return;
    if (m_visual) m_visual->stopFromOutside();
    m_ilvo->setAfterVision(false);
}

void IlvoStatusModel::pause() {
    if (m_revision && m_ilvo) m_ilvo->stop();
}

// A failure before Ilvo was installed can only be retried by installing; otherwise a normal run
// starts.
void IlvoStatusModel::retry() {
    if (!m_revision || !m_ilvo) return;
    if (m_ilvo->installed())
        m_ilvo->start(false);
    else
        m_ilvo->install(std::nullopt);
}

void IlvoStatusModel::readPhotos() {
    if (m_revision && m_ilvo) m_ilvo->readPhotos();
}

void IlvoStatusModel::ask() {
    if (m_revision && m_ilvo) m_ilvo->start(false);
}

void IlvoStatusModel::setUp() {
    if (m_revision && m_ilvo) m_ilvo->install(std::nullopt);
}

void IlvoStatusModel::hide() {
    if (!m_revision || !m_ilvo) return;
    m_ilvo->defaults().set(kDismissedKey, true);
    // None of the signals connected in follow() reports a changed setting, so the hint would stay
    // until some other change.
    refresh();
}
