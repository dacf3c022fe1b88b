/*
 * Fills the rules editor's lists from the core and carries the user's edits back. A load runs as a
 * coroutine that asks for the rules, splits them into one row model per kind, then asks for the
 * skipped entries. Deleting a rule raises AppState's revision, and that signal starts the next
 * load, so the lists are replaced and not edited in place. Changes to the description, strictness
 * or add mode go through restartPreview, which counts a generation up and delays the request.
 * Tasks that write back to the model hold it through a QPointer and check it after waiting, since
 * it can be destroyed meanwhile.
 */
#include "RulesModel.h"

#include <QDir>
#include <QVariantMap>
#include <algorithm>

#include "AppState.h"
#include "Core.h"
#include "DisplayPath.h"
#include "Fmt.h"
#include "RoleNames.h"

namespace {

// One row of the tables below. The strings are read with fromLatin1, so a character outside
// Latin-1 would come out garbled; `key` is compared with Rule::kind and must match it exactly.
struct Kind {
    const char* key;
    const char* title;
    const char* explanation;
};

// The kinds of pattern rules, in list order.
constexpr Kind kKinds[] = {
    {"protect", "Never suggest", "Never suggested for trash. You can still move them to the Trash yourself."},
    {"exclude", "Don't scan", "Skipped entirely: not measured and never suggested."},
    {"flag", "Always flag", "Always pointed out in Clean Up."},
};

// The kinds of meaning rules (there is no excluding by meaning).
constexpr Kind kSemanticKinds[] = {
    {"protect", "Never suggest", "Files that match are never suggested for trash."},
    {"flag", "Always flag", "Files that match are always pointed out in Clean Up."},
};

// The header counts what was loaded and the list shows the first part of it: 1200 loaded entries
// give "(1200)" above 300 rows.
constexpr qsizetype kSkippedLimit = 2000;
constexpr qsizetype kSkippedShown = 300;
constexpr qsizetype kPreviewNames = 5;

// N is deduced from the array, so the three-row and the two-row table both work without a separate
// length.
template <size_t N>
QVariantList kindList(const Kind (&table)[N]) {
    QVariantList out;
    for (const Kind& k : table)
        out.append(QVariantMap{{QStringLiteral("key"), QString::fromLatin1(k.key)},
                               {QStringLiteral("title"), QString::fromLatin1(k.title)}});
    return out;
}

template <size_t N>
QString explanationOf(const Kind (&table)[N], const QString& key) {
    // A key that is not in the table falls through to the empty string.
    for (const Kind& k : table)
        if (key == QLatin1String(k.key)) return QString::fromLatin1(k.explanation);
    return QString();
}

bool isBlank(QChar c) {
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

// `text` without spaces and tabs at either end; line breaks stay.
QString trimSpacesAndTabs(const QString& text) {
    // For "  a b\t" the loops stop at start 2 and end 5, giving "a b" with its inner space kept.
    // In a text of blanks alone, start reaches end and the result is empty.
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isBlank(text[start])) ++start;
    while (end > start && isBlank(text[end - 1])) --end;
    return text.mid(start, end - start);
}

// The mode decides this, not the kind: a meaning rule shares its section with the pattern rules of
// the same kind.
bool isMeaningRule(const Rule& r) {
    return r.mode == QLatin1String("semantic");
}

}  // namespace

// --- RuleListModel

int RuleListModel::rowCount(const QModelIndex& parent) const {
    // The list is flat: a valid parent is itself a row, and rows have no children.
    return parent.isValid() ? 0 : int(m_rules.size());
}

QVariant RuleListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_rules.size()) return {};
    const Rule& r = m_rules[index.row()];
    // Roles outside the enum, such as Qt::DisplayRole, match no case and end in the empty value
    // below.
    switch (Role(role)) {
        case Role::Uid:
            return r.uid();
        case Role::IsMeaning:
            return isMeaningRule(r);
        case Role::Text:
            return isMeaningRule(r) ? QStringLiteral("“") + r.pattern + QStringLiteral("”") : r.pattern;
        case Role::StrictnessWord:
            return isMeaningRule(r) && r.threshold ? RulesModel::wordForStrictness(*r.threshold) : QString();
        case Role::Note:
            return r.note.value_or(QString());
        case Role::HasNote:
            return r.note.has_value();
        case Role::IsBuiltin:
            return r.builtin;
    }
    return {};
}

QHash<int, QByteArray> RuleListModel::roleNames() const {
    return roleNamesOf<Role>();
}

void RuleListModel::setRules(QList<Rule> rules) {
    // Compared before the move, because afterwards the old size is gone. countChanged waits until
    // the reset has ended, so a listener already reads the new count.
    const bool counted = rules.size() != m_rules.size();
    beginResetModel();
    m_rules = std::move(rules);
    endResetModel();
    if (counted) emit countChanged();
}

// --- SkippedListModel

int SkippedListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_items.size());
}

QVariant SkippedListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_items.size()) return {};
    const SkippedItem& s = m_items[index.row()];
    switch (Role(role)) {
        case Role::Path:
            // Shortened for showing only; items() still holds the path as the core gave it.
            return displayPath(s.path);
        case Role::Reason:
            return s.reason;
        case Role::Advice:
            return advice(s.reason);
    }
    return {};
}

// Matches the core's wording exactly, so a reason phrased differently there silently loses its
// advice.
QString SkippedListModel::advice(const QString& reason) {
    // The scan never indexes a file under a re-encoded name (that could name another file), so
    // only a new name brings it into Browse and search.
    if (reason == QLatin1String("name is not valid UTF-8"))
        return QStringLiteral(
            "Browse and search can't show a name that isn't valid text. Rename it in "
            "the file manager, then scan again.");
    return QString();
}

QHash<int, QByteArray> SkippedListModel::roleNames() const {
    return roleNamesOf<Role>();
}

void SkippedListModel::setItems(QList<SkippedItem> items) {
    const bool counted = items.size() != m_items.size();
    beginResetModel();
    m_items = std::move(items);
    endResetModel();
    if (counted) emit countChanged();
}

// --- RulesModel

RulesModel::RulesModel(AppState* state, Deps deps, QObject* parent)
    : QObject(parent), m_state(state), m_deps(std::move(deps)), m_skippedRows(new SkippedListModel(this)) {
    // Row models are appended in kKinds order, and rowsOf and setRules use one index for both
    // lists; the orders must stay the same.
    for (const Kind& k : kKinds) {
        auto* rows = new RuleListModel(this);
        m_sectionRows.append(rows);
        // The map keeps a pointer to the row model. Later loads refill that same object, which is
        // why `sections` can be a constant property.
        m_sections.append(QVariantMap{{QStringLiteral("key"), QString::fromLatin1(k.key)},
                                      {QStringLiteral("title"), QString::fromLatin1(k.title)},
                                      {QStringLiteral("rows"), QVariant::fromValue(rows)}});
    }
    // Calling an empty std::function throws, so each one is checked first. The answers are kept
    // for updateAvailability to compare with.
    m_hasTextTower = m_deps.hasTextTower && m_deps.hasTextTower();
    m_accessDenied = m_deps.accessDenied && m_deps.accessDenied();

    // Starting a running timer begins its interval again, so a burst of changes leads to one
    // request after the last of them.
    m_previewTimer.setSingleShot(true);
    m_previewTimer.setInterval(previewDelayMs);
    // A coarse timer may fire 5% early; the delay is a promise to the user's typing.
    m_previewTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_previewTimer, &QTimer::timeout, this, &RulesModel::requestPreview);

    // Without a state there is no revision to follow, and the queued load below is the only one
    // that starts by itself.
    if (m_state) connect(m_state, &AppState::revisionChanged, this, &RulesModel::reload);
    // From the event loop: a reply that is ready at once would otherwise be stored before
    // anyone could connect to the model.
    QMetaObject::invokeMethod(this, &RulesModel::reload, Qt::QueuedConnection);
}

RulesModel::~RulesModel() = default;

RuleListModel* RulesModel::rowsOf(const QString& kind) const {
    for (qsizetype i = 0; i < m_sectionRows.size(); ++i)
        if (kind == QLatin1String(kKinds[i].key)) return m_sectionRows[i];
    return nullptr;
}

// Rules keep their order within a section. A rule whose kind is not in kKinds lands in no section.
// The signal comes last, when all the sections hold the new rules.
void RulesModel::setRules(QList<Rule> rules) {
    for (qsizetype i = 0; i < m_sectionRows.size(); ++i) {
        QList<Rule> ofKind;
        for (const Rule& r : rules)
            if (r.kind == QLatin1String(kKinds[i].key)) ofKind.append(r);
        m_sectionRows[i]->setRules(std::move(ofKind));
    }
    emit rulesChanged();
}

void RulesModel::setSkipped(QList<SkippedItem> skipped) {
    // The full list is stored first because the header and offersAccess work from it; only the
    // rows are cut short.
    m_skipped = std::move(skipped);
    m_skippedRows->setItems(m_skipped.mid(0, kSkippedShown));
    emit skippedChanged();
}

QString RulesModel::skippedHeader() const {
    return QStringLiteral("Skipped during the last scans (") + QString::number(m_skipped.size()) +
           QLatin1Char(')');
}

bool RulesModel::offersAccess() const {
    // There is nothing to grant unless the permission model says file access is denied.
    if (!m_accessDenied) return false;
    // Searches every loaded entry, so a refused item at position 900 counts although its row is
    // not shown.
    return std::any_of(m_skipped.begin(), m_skipped.end(),
                       [](const SkippedItem& s) { return s.accessRefused(); });
}

void RulesModel::reload() {
    loadTask(QPointer<RulesModel>(this), m_deps.core);
}

QCoro::Task<void> RulesModel::loadTask(QPointer<RulesModel> self, Core* core) {
    // No check for a newer load: both requests of every load go through the same serial
    // queue in the same order, so the newest lists arrive last.
    QList<Rule> rules;
    // A failed request empties the list instead of keeping old rows, and the skipped request below
    // still goes out.
    try {
        nlohmann::json request = {{"op", "rules"}};
        rules = co_await core->query<QList<Rule>>(std::move(request));
    } catch (const std::exception&) {
        rules.clear();
    }
    // The model may have been destroyed during the wait; returning here also saves the second
    // request.
    if (!self) co_return;
    self->setRules(std::move(rules));

    QList<SkippedItem> skipped;
    try {
        nlohmann::json request = {{"op", "skipped"}, {"limit", kSkippedLimit}};
        skipped = co_await core->query<QList<SkippedItem>>(std::move(request));
    } catch (const std::exception&) {
        skipped.clear();
    }
    if (!self) co_return;
    self->setSkipped(std::move(skipped));
}

void RulesModel::updateAvailability() {
    const bool tower = m_deps.hasTextTower && m_deps.hasTextTower();
    const bool denied = m_deps.accessDenied && m_deps.accessDenied();
    // The skipped entries are unchanged, but offersAccess depends on this flag and is announced by
    // the same signal.
    if (denied != m_accessDenied) {
        m_accessDenied = denied;
        emit skippedChanged();
    }
    // descMode combines the tower with the add mode. When the tower goes, restartPreview clears
    // the preview and stops the timer; when it returns with a description still typed, a new
    // request is scheduled.
    if (tower != m_hasTextTower) {
        m_hasTextTower = tower;
        emit towersChanged();
        emit descModeChanged();
        restartPreview();
    }
}

void RulesModel::deleteRule(const QString& kind, int row) {
    const RuleListModel* rows = rowsOf(kind);
    if (!rows || row < 0 || row >= rows->count()) return;
    // A copy, because a reload can replace the section's list while the delete is still waiting
    // for its answer.
    const Rule rule = rows->rules()[row];
    if (rule.builtin) return;
    deleteTask(m_state, m_deps.core, rule);
}

// Takes no pointer to the model, so the delete and its report do not depend on it. If the state is
// gone, the request is still sent and only the report is dropped.
QCoro::Task<void> RulesModel::deleteTask(QPointer<AppState> state, Core* core, Rule rule) {
    std::optional<QString> failure;
    try {
        nlohmann::json request = {{"op", "rule_delete"}, {"id", rule.id}};
        co_await core->run(std::move(request));
    } catch (const std::exception& e) {
        failure = CoreError::describe(e);
    }
    if (!state) co_return;
    // A refusal is said as such: a toast would claim a removal that did not happen.
    if (failure)
        state->setError(failure);
    else
        state->setToast(Toast(QStringLiteral("Removed rule: ") + rule.pattern));
    // Either way the list reloads, so it shows what the core now holds.
    state->setRevision(state->revision() + 1);
}

void RulesModel::setTestPath(const QString& path) {
    if (path == m_testPath) return;
    m_testPath = path;
    emit testPathChanged();
}

void RulesModel::runTest() {
    testTask(QPointer<RulesModel>(this), m_deps.core, m_testPath);
}

QCoro::Task<void> RulesModel::testTask(QPointer<RulesModel> self, Core* core, QString path) {
    std::optional<RuleTest> answer;
    try {
        nlohmann::json request = {{"op", "rule_test"}, {"path", path}};
        answer = co_await core->query<RuleTest>(std::move(request));
    } catch (const std::exception&) {
        // An empty answer turns hasTest false, so a failure also removes the result of an earlier
        // test.
        answer.reset();
    }
    if (self) self->setTest(answer);
}

void RulesModel::setTest(std::optional<RuleTest> test) {
    m_test = test;
    emit testChanged();
}

QVariantList RulesModel::testAnswers() const {
    if (!m_test) return {};
    // Picks one of two text and icon pairs. With only `excluded` set, the three rows read "Not
    // scanned", "Not protected" and "Not flagged".
    auto answer = [](bool on, const char* yes, const char* yesIcon, const char* no, const char* noIcon) {
        return QVariantMap{{QStringLiteral("text"), QString::fromUtf8(on ? yes : no)},
                           {QStringLiteral("icon"), QString::fromLatin1(on ? yesIcon : noIcon)}};
    };
    return {answer(m_test->excluded, "Not scanned", "eye.slash", "Scanned", "eye"),
            answer(m_test->isProtected, "Protected", "lock.fill", "Not protected", "lock.open"),
            answer(m_test->flagged, "Always flagged", "flag.fill", "Not flagged", "flag")};
}

void RulesModel::setAddMode(const QString& mode) {
    if (mode == m_addMode) return;
    if (mode != QLatin1String("pattern") && mode != QLatin1String("description")) return;
    // Read before the mode changes. Without the text tower, switching to "description" changes
    // addMode while descMode stays false, so no preview is restarted.
    const bool wasDesc = descMode();
    m_addMode = mode;
    emit addModeChanged();
    if (descMode() != wasDesc) {
        emit descModeChanged();
        restartPreview();
    }
}

QVariantList RulesModel::kinds() const {
    return kindList(kKinds);
}

void RulesModel::setKind(const QString& kind) {
    if (kind == m_kind) return;
    m_kind = kind;
    emit kindChanged();
}

// Empty for a kind outside kKinds, which setKind does not reject.
QString RulesModel::kindExplanation() const {
    return explanationOf(kKinds, m_kind);
}

void RulesModel::setPattern(const QString& pattern) {
    if (pattern == m_pattern) return;
    m_pattern = pattern;
    emit patternChanged();
}

void RulesModel::setNote(const QString& note) {
    if (note == m_note) return;
    m_note = note;
    emit noteChanged();
}

// Trims for the check alone; addPattern sends the text untrimmed. A lone line break counts as
// content, since only spaces and tabs are stripped.
bool RulesModel::canAddPattern() const {
    return !trimSpacesAndTabs(m_pattern).isEmpty();
}

void RulesModel::addPattern() {
    // As typed at the click: the core trims the pattern it stores; a note of spaces is a note.
    std::optional<QString> note;
    // An empty field is passed as no note, not as an empty one; HasNote tells the two apart
    // through has_value().
    if (!m_note.isEmpty()) note = m_note;
    addPatternTask(QPointer<RulesModel>(this), m_state, m_kind, m_pattern, note);
}

QCoro::Task<void> RulesModel::addPatternTask(QPointer<RulesModel> self, QPointer<AppState> state,
                                             QString kind, QString pattern, std::optional<QString> note) {
    // addRule reports its own outcome: the toast, or the refusal in the alert.
    if (state) co_await state->addRule(std::move(kind), std::move(pattern), std::move(note));
    if (!self) co_return;
    // Reached whatever addRule reported, so a refused pattern is emptied as well, unlike the
    // description in addMeaningTask.
    self->setPattern(QString());
    self->setNote(QString());
}

QString RulesModel::patternForPath(const QString& path) {
    // cleanPath works on the text alone: "/data/a/../b/" becomes "/data/b" before the home folder
    // is shortened. Links are not resolved.
    return displayPath(QDir::cleanPath(path));
}

void RulesModel::choosePath(const QUrl& url) {
    // Only file URLs have a local path; for others the pattern stays as it was.
    if (!url.isLocalFile()) return;
    setPattern(patternForPath(url.toLocalFile()));
}

QVariantList RulesModel::semanticKinds() const {
    return kindList(kSemanticKinds);
}

// The preview request carries no kind, so changing it leaves the preview standing.
void RulesModel::setSemanticKind(const QString& kind) {
    if (kind == m_semanticKind) return;
    m_semanticKind = kind;
    emit semanticKindChanged();
}

QString RulesModel::semanticExplanation() const {
    return explanationOf(kSemanticKinds, m_semanticKind);
}

void RulesModel::setMeaning(const QString& meaning) {
    if (meaning == m_meaning) return;
    m_meaning = meaning;
    emit meaningChanged();
    // Runs for any edit, even one that trimming undoes: going from "tax" to "tax " clears the
    // preview and schedules the same request again.
    restartPreview();
}

bool RulesModel::canAddMeaning() const {
    return !trimSpacesAndTabs(m_meaning).isEmpty();
}

void RulesModel::setStrictness(double strictness) {
    if (strictness == m_strictness) return;
    m_strictness = strictness;
    emit strictnessChanged();
    restartPreview();
}

QString RulesModel::wordForStrictness(double value) {
    // Each bound belongs to the next word: 0.25 is "Relaxed" and 0.8 "Very strict". The initial
    // 0.5 passes the first two tests and gives "Balanced".
    if (value < 0.25) return QStringLiteral("Loose");
    if (value < 0.45) return QStringLiteral("Relaxed");
    if (value < 0.6) return QStringLiteral("Balanced");
    if (value < 0.8) return QStringLiteral("Strict");
    return QStringLiteral("Very strict");
}

void RulesModel::addMeaning() {
    // Trimmed just as in requestPreview, so the rule is added for the same description the preview
    // was asked for.
    addMeaningTask(QPointer<RulesModel>(this), m_state, m_semanticKind, trimSpacesAndTabs(m_meaning),
                   m_strictness);
}

QCoro::Task<void> RulesModel::addMeaningTask(QPointer<RulesModel> self, QPointer<AppState> state,
                                             QString kind, QString description, double strictness) {
    if (!state) co_return;
    std::optional<QString> failure;
    try {
        co_await state->addSemanticRule(std::move(kind), std::move(description), strictness);
    } catch (const std::exception& e) {
        failure = CoreError::describe(e);
    }
    if (failure) {
        // The description and its preview stay, so the user can try again.
        if (state) state->setError(failure);
        co_return;
    }
    if (!self) co_return;
    // Emptying the description also runs restartPreview, which stops the timer and moves the
    // generation on, so a preview still under way cannot appear afterwards.
    self->setMeaning(QString());
    // Matters when the description was already empty: setMeaning then returns early and never
    // reaches restartPreview.
    self->setPreview(std::nullopt);
}

void RulesModel::setPreview(std::optional<RulePreview> preview) {
    // Clearing an empty preview emits nothing, so restartPreview can run on every keystroke
    // without needless signals.
    if (!preview && !m_preview) return;
    m_preview = std::move(preview);
    emit previewChanged();
}

void RulesModel::restartPreview() {
    // Raised even when no request follows, so answers already under way become outdated. With
    // changes at 0 and 200 ms, the generation moves by two and one request leaves at about 550 ms.
    ++m_previewGeneration;
    setPreview(std::nullopt);
    if (descMode() && !trimSpacesAndTabs(m_meaning).isEmpty())
        m_previewTimer.start();
    else
        m_previewTimer.stop();
}

void RulesModel::requestPreview() {
    // The description and strictness are read when the timer fires. They still belong to this
    // generation, because changing either would have restarted the timer.
    previewTask(QPointer<RulesModel>(this), m_state, trimSpacesAndTabs(m_meaning), m_strictness,
                m_previewGeneration);
}

QCoro::Task<void> RulesModel::previewTask(QPointer<RulesModel> self, QPointer<AppState> state,
                                          QString description, double strictness, quint64 generation) {
    if (!state) co_return;
    std::optional<RulePreview> preview;
    try {
        preview = co_await state->previewSemanticRule(std::move(description), strictness);
    } catch (const std::exception&) {
        preview.reset();  // a failed preview shows nothing
    }
    // A request sent at generation 4 is ignored once a change has made it 5. That covers failures
    // too, so a late one cannot clear a newer preview.
    if (!self || generation != self->m_previewGeneration) co_return;
    self->setPreview(std::move(preview));
}

QString RulesModel::previewTitle() const {
    if (!m_preview) return QString();
    // The totals come from the preview's own count and bytes, not from the sample, which
    // previewNames cuts to five names.
    return QStringLiteral("Matches ") + Fmt::count(m_preview->count, QStringLiteral("file")) +
           QStringLiteral(" (") + Fmt::bytes(m_preview->bytes) + QLatin1Char(')');
}

QStringList RulesModel::previewNames() const {
    QStringList names;
    if (!m_preview) return names;
    for (const FileItem& f : m_preview->sample.mid(0, kPreviewNames)) names.append(f.name);
    return names;
}

void RulesModel::openAccessSettings() {
    // Does nothing when no function was supplied.
    if (m_deps.openAccessSettings) m_deps.openAccessSettings();
}
