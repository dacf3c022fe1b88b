/*
 * Shows a ShrinkEngine's jobs as a table and carries the user's clicks, menu choices and dropped
 * files back to the engine. The engine's signals bring its job list into m_rows, and the cells,
 * footers, selection and menus are worked out from that copy; only progress and the running state
 * are asked of the engine directly. The selection and the set of vanished results are keyed by the
 * job's path, not by row, so they hold when rows move. An engine has to be set before files can be
 * added, and the app state before photo library items can be started.
 */
#include "ShrinkQueueModel.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QLocale>
#include <algorithm>
#include <cmath>

#include "AppState.h"
#include "AudioEncoder.h"
#include "Blocking.h"
#include "Defaults.h"
#include "DisplayPath.h"
#include "DocSettings.h"
#include "FileSize.h"
#include "Fmt.h"
#include "ImageEncoder.h"
#include "Permissions.h"
#include "PhotosLibrary.h"
#include "Reveal.h"
#include "RoleNames.h"
#include "VideoEncoder.h"

namespace {

// Lower case and without the dot. The dot must come after the last slash: "/a.b/file" gives an
// empty string, not "b/file". A leading dot counts, so "/a/.mov" gives "mov".
QString extensionOf(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    return dot > slash ? path.mid(dot + 1).toLower() : QString();
}

QString lastComponent(const QString& path) {
    // Without a slash lastIndexOf() gives -1, so mid(0) returns the whole string.
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// A file compressed in place keeps its length, so its saving is measured from job.before, the
// space it took on disk. The result's size is measured on disk too, which keeps the two
// comparable.
qint64 baseBytes(const ShrinkEngine::Job& job) {
    return job.before.value_or(job.size);
}

bool isDone(const ShrinkEngine::Job& job) {
    return job.state.kind == ShrinkEngine::State::Kind::done;
}

// A whole percentage, cut toward zero.
qint64 percent(double part, double whole) {
    // The caller must see to it that whole is above zero. 996 of 1000 gives 99, so a result with
    // bytes left is not shown as 100 % saved.
    return qint64(std::trunc(part / whole * 100.0));
}

}  // namespace

ShrinkQueueModel::ShrinkQueueModel(QObject* parent) : QAbstractTableModel(parent) {}

ShrinkQueueModel::~ShrinkQueueModel() = default;

AppState* ShrinkQueueModel::appState() const {
    return m_state;
}

void ShrinkQueueModel::setAppState(AppState* state) {
    if (m_state == state) return;
    m_state = state;
    attach();
    emit appStateChanged();
}

void ShrinkQueueModel::setEngine(ShrinkEngine* engine) {
    if (m_engine == engine) return;
    m_engine = engine;
    attach();
    emit engineChanged();
}

void ShrinkQueueModel::setCanCompare(bool on) {
    if (m_canCompare == on) return;
    m_canCompare = on;
    emit canCompareChanged();
    // The compare button's cells depend on the flag, so the rows are announced again along with
    // the toolbar.
    reloadRows();
}

// Drops the old connections and makes them anew from the current engine and state. Either may be
// set first or replaced later, and a replaced one no longer drives this model.
void ShrinkQueueModel::attach() {
    for (const QMetaObject::Connection& c : m_connections) disconnect(c);
    m_connections.clear();
    if (m_engine) {
        m_connections.append(
            connect(m_engine, &ShrinkEngine::jobsChanged, this, &ShrinkQueueModel::reloadRows));
        // Removing, clearing and starting are allowed or refused by running(), so the toolbar
        // follows it.
        m_connections.append(connect(m_engine, &ShrinkEngine::runningChanged, this, [this] {
            emit runningChanged();
            emit toolbarChanged();
        }));
        // Progress changes often while a job runs; naming the two roles that show it spares the
        // view from reading the others again.
        m_connections.append(connect(m_engine, &ShrinkEngine::progressChanged, this, [this] {
            rowsTouched({int(Role::statusText), int(Role::progress)});
        }));
        // shrinkEnabled() and footerOutput() read the chosen output and folder.
        if (auto* stored = dynamic_cast<StoredShrinkSettings*>(m_engine->settings()))
            m_connections.append(
                connect(stored, &StoredShrinkSettings::changed, this, &ShrinkQueueModel::toolbarChanged));
    }
    // An undo in History takes results away and bumps the revision.
    if (m_state)
        m_connections.append(
            connect(m_state, &AppState::revisionChanged, this, &ShrinkQueueModel::checkResults));
    // Setting an engine emits no jobsChanged, so its present jobs are fetched here; without an
    // engine the table is emptied.
    reloadRows();
    emit runningChanged();
}

// Says what became of a finished job's result. A job that is not done also answers freed, so
// callers test isDone() first. Library items and files compressed in place are never gone or a
// copy; for the others a vanished result is looked for before a kept original, so an undone copy
// is not counted as one.
ShrinkQueueModel::Result ShrinkQueueModel::resultOf(const ShrinkEngine::Job& job) const {
    if (!isDone(job) || job.localID || job.before) return Result::freed;
    if (m_gone.contains(job.path)) return Result::gone;
    // Saved beside the original or into a folder: the original stays where it was.
    return ShrinkEngine::keptOriginal(job) ? Result::copy : Result::freed;
}

// Collects the finished jobs whose output is no longer on disk. The link test is needed because
// exists() follows a link: one whose target is missing is still there as a result. The set holds
// the path of the original, which is what resultOf() looks up.
void ShrinkQueueModel::checkResults() {
    QSet<QString> gone;
    for (const ShrinkEngine::Job& job : m_rows)
        if (isDone(job) && !job.localID && !job.before && !job.state.output.isEmpty() &&
            !QFileInfo(job.state.output).exists() && !QFileInfo(job.state.output).isSymLink())
            gone.insert(job.path);
    // An equal set means no cell changed, and the signals are spared.
    if (gone == m_gone) return;
    m_gone = gone;
    rowsTouched();
    emit toolbarChanged();
}

void ShrinkQueueModel::reloadRows() {
    const QList<ShrinkEngine::Job> jobs = m_engine ? m_engine->jobs() : QList<ShrinkEngine::Job>();
    // Which results are still there is looked at again for the new rows.
    m_gone.clear();
    // Rows are compared by path and in order, so the same files in another order count as
    // different rows.
    bool samePaths = jobs.size() == m_rows.size();
    for (qsizetype i = 0; samePaths && i < jobs.size(); ++i) samePaths = jobs[i].path == m_rows[i].path;
    if (samePaths) {
        // Same rows: their cells change in place, so the table keeps its scroll position.
        m_rows = jobs;
        rowsTouched();
    } else {
        // jobsChanged is emitted only when the table goes from empty to filled or back, not for
        // each change of the rows.
        const bool wasEmpty = m_rows.isEmpty();
        // The rows may change only between these two calls; a view would otherwise keep indexes
        // into the old list.
        beginResetModel();
        m_rows = jobs;
        endResetModel();
        if (wasEmpty != m_rows.isEmpty()) emit jobsChanged();
    }
    // Must come after m_rows is replaced, since it walks the new rows. With nothing gone it stays
    // silent, and the rows were already announced above.
    checkResults();
    emit toolbarChanged();
}

int ShrinkQueueModel::rowCount(const QModelIndex& parent) const {
    // A table's cells have no children, so a valid parent has no rows.
    return parent.isValid() ? 0 : int(m_rows.size());
}

int ShrinkQueueModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : 6;
}

QVariant ShrinkQueueModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    static const char* titles[] = {"", "Name", "Before", "After", "Saved", "Status"};
    return section >= 0 && section < 6 ? QString::fromLatin1(titles[section]) : QVariant();
}

void ShrinkQueueModel::rowsTouched(const QList<int>& roles) {
    // Without rows the last index would be invalid. An empty list of roles tells the view that any
    // role may have changed.
    if (!m_rows.isEmpty()) emit dataChanged(index(0, 0), index(int(m_rows.size()) - 1, 5), roles);
}

// The column plays no part: the role alone picks the value, so the six cells of a row answer
// alike. A plain display request gets the name.
QVariant ShrinkQueueModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_rows.size()) return {};
    if (role == Qt::DisplayRole) role = int(Role::name);
    return cell(m_rows[index.row()], Role(role));
}

// Works out one value from the job as it stands, with nothing cached. Some roles look at the disk,
// so the answer can change while the job does not.
QVariant ShrinkQueueModel::cell(const ShrinkEngine::Job& job, Role role) const {
    using K = ShrinkEngine::State::Kind;
    const bool photo = job.localID.has_value();
    switch (role) {
        case Role::path:
            return job.path;
        case Role::name:
            return lastComponent(job.path);
        case Role::subtitle:
            if (photo)
                return QStringLiteral("In Photos · becomes ") +
                       (isVideo(job.path) ? QStringLiteral("HEVC") : QStringLiteral("HEIC")) +
                       QStringLiteral(", replaced in place");
            // For a path without a slash the index is -1, and left(-1) would return the whole
            // path; the lower limit of 0 gives an empty folder instead.
            return displayPath(job.path.left(std::max<qsizetype>(0, job.path.lastIndexOf(QLatin1Char('/')))));
        case Role::isPhoto:
            return photo;
        case Role::selected:
            return m_selection.contains(job.path);
        case Role::beforeText:
            return Fmt::bytes(baseBytes(job));
        case Role::beforeTip:
            if (!job.before) return QString();
            // The length is read from the disk on each call, as job.before tells only the space
            // taken.
            return QStringLiteral("Space on disk. The file is ") + Fmt::bytes(QFileInfo(job.path).size()) +
                   QStringLiteral(" long and stays that long.");
        case Role::afterText:
            return isDone(job) && resultOf(job) != Result::gone ? Fmt::bytes(job.state.size)
                                                                : QStringLiteral("—");
        case Role::savedText:
            // The last test keeps percent() from dividing by zero. A file of 2000 bytes with a
            // result of 1500 gives "−25%".
            if (!isDone(job) || resultOf(job) == Result::gone || baseBytes(job) <= 0) return QString();
            return QStringLiteral("−") +
                   QString::number(percent(double(baseBytes(job) - job.state.size), double(baseBytes(job)))) +
                   QStringLiteral("%");
        case Role::status:
            // The engine still holds the job as done; only this model knows that its result has
            // gone.
            if (job.state.kind == K::done && resultOf(job) == Result::gone) return QStringLiteral("undone");
            return ShrinkEngine::State::name(job.state.kind);
        case Role::statusText:
            switch (job.state.kind) {
                case K::pending:
                    return QStringLiteral("Waiting");
                case K::working: {
                    // With the share done, when the encoder tells it (a long one does).
                    const std::optional<double> share =
                        m_engine ? m_engine->progressOf(job.path) : std::nullopt;
                    if (!share) return QStringLiteral("Shrinking…");
                    // Cut, not rounded: a share of 0.999 shows 99 %, so 100 % does not appear
                    // early.
                    QString text = QStringLiteral("Shrinking… ") + QString::number(qint64(*share * 100)) +
                                   QStringLiteral("%");
                    // A share can only have come from the engine, so m_engine is known to be set
                    // here.
                    if (const std::optional<QString> left = m_engine->timeLeftOf(job.path))
                        text += QStringLiteral(" · ") + *left;
                    return text;
                }
                case K::skipped:
                case K::failed:
                    return job.state.reason;
                case K::done: {
                    const Result result = resultOf(job);
                    // Undone in History (or taken away): the row says so, not what was saved.
                    if (result == Result::gone)
                        return QFileInfo::exists(job.path)
                                   ? QStringLiteral("Undone, the original is in place")
                                   : lastComponent(job.state.output) + QStringLiteral(" is no longer there");
                    // resultOf() answers freed for in-place and library results too, so those are
                    // told apart first. "Saved as" is left for a result whose original did not
                    // stay.
                    QString text;
                    if (job.before)
                        text = QStringLiteral("Compressed on disk");
                    else if (photo)
                        text = QStringLiteral("Added to Photos as ") + lastComponent(job.state.output);
                    else if (result == Result::copy)
                        // A copy takes space of its own: its size, and that the original stays.
                        text = QStringLiteral("Copy ") + lastComponent(job.state.output) +
                               QStringLiteral(" (") + Fmt::bytes(job.state.size) +
                               QStringLiteral("), original kept");
                    else
                        text = QStringLiteral("Saved as ") + lastComponent(job.state.output);
                    if (job.note) text += QStringLiteral(" · ") + *job.note;
                    return text;
                }
            }
            // Each case above returns, so this is reached only for a kind without a case.
            return {};
        case Role::statusTip:
            // The two prefixes below must match the reasons written by keepOrDrop() word for word,
            // or the tip falls back to the bare reason. The 5 % is its kKeepShare of 0.95: for an
            // original of 1000 bytes a result of 950 is kept and one of 951 is skipped.
            if (job.state.kind == K::done) return job.state.output;
            // The size rule's words are short: the tip says what they mean.
            if (job.state.kind == K::skipped &&
                job.state.reason.startsWith(QLatin1String("Already compact on disk (")))
                return QStringLiteral(
                    "Compressing it on disk saved less than 5 %, so the file was left as it was.");
            if (job.state.kind == K::skipped &&
                job.state.reason.startsWith(QLatin1String("Already compact (")))
                return QStringLiteral(
                    "The new copy was not at least 5 % smaller than the original, so it was not "
                    "kept. The original is unchanged.");
            if (job.state.kind == K::skipped || job.state.kind == K::failed) return job.state.reason;
            return QString();
        case Role::compareButton:
            // A finished library item gets no button, because openCompare() would only show its
            // result in Quick Look.
            return isDone(job) && resultOf(job) != Result::gone && comparable(job) && !photo;
        case Role::progress: {
            const std::optional<double> share =
                job.state.kind == K::working && m_engine ? m_engine->progressOf(job.path) : std::nullopt;
            // -1 stands for no known share, which 0 could not do: 0 is a job that has just begun.
            return share.value_or(-1.0);
        }
    }
    return {};
}

// The width the name column needs for its widest line, be it a name or the subtitle under it. It
// measures all rows, not just the visible ones, and gives 1 for an empty table.
qreal ShrinkQueueModel::nameWidth(const QFont& name, const QFont& folder) const {
    const QFontMetricsF nameMetrics(name);
    const QFontMetricsF folderMetrics(folder);
    qreal widest = 0;
    for (const ShrinkEngine::Job& job : m_rows) {
        // The photo symbol is 12 wide with 4 before the text.
        const qreal symbol = job.localID ? 16 : 0;
        widest = std::max({widest, nameMetrics.horizontalAdvance(cell(job, Role::name).toString()),
                           symbol + folderMetrics.horizontalAdvance(cell(job, Role::subtitle).toString())});
    }
    // Text layout rounds each line up to a whole pixel.
    return std::ceil(widest) + 1;
}

QHash<int, QByteArray> ShrinkQueueModel::roleNames() const {
    return roleNamesOf<Role>();
}

bool ShrinkQueueModel::isEmpty() const {
    return m_rows.isEmpty();
}

bool ShrinkQueueModel::running() const {
    return m_engine && m_engine->running();
}

// In the order of the rows, which the set itself does not have. A selected path without a row is
// left out.
QStringList ShrinkQueueModel::selectionList() const {
    QStringList out;
    for (const ShrinkEngine::Job& job : m_rows)
        if (m_selection.contains(job.path)) out.append(job.path);
    return out;
}

// Clicks, selectAll() and removeSelected() change the selection through here, so the cells, the
// selection's readers and the toolbar hear of it together, and an equal set is not announced.
void ShrinkQueueModel::setSelection(const QSet<QString>& paths) {
    if (m_selection == paths) return;
    m_selection = paths;
    rowsTouched({int(Role::selected)});
    emit selectionChanged();
    emit toolbarChanged();
}

void ShrinkQueueModel::clickRow(int row, bool toggle, bool range) {
    if (row < 0 || row >= m_rows.size()) {
        // A plain click outside the rows clears the selection; with a modifier held it is left
        // alone.
        if (!toggle && !range) setSelection({});
        return;
    }
    const QString path = m_rows[row].path;
    if (range) {
        // The range starts at the row last clicked without range, or at the clicked row when that
        // one is no longer in the table. The anchor is not moved here, so further range clicks
        // turn around the same row: with the anchor at 2, a click on 5 selects 2 to 5, and one on
        // 1 then selects 1 to 2.
        int from = row;
        for (int i = 0; i < m_rows.size(); ++i)
            if (m_rows[i].path == m_anchor) from = i;
        // With toggle the range is added to what is selected; without it the range replaces it.
        QSet<QString> next = toggle ? m_selection : QSet<QString>();
        for (int i = std::min(from, row); i <= std::max(from, row); ++i) next.insert(m_rows[i].path);
        setSelection(next);
        return;
    }
    // The anchor moves even when the click takes the row out of the selection.
    m_anchor = path;
    if (toggle) {
        QSet<QString> next = m_selection;
        // remove() is false when the path was not selected, and only then is it put in.
        if (!next.remove(path)) next.insert(path);
        setSelection(next);
    } else {
        setSelection({path});
    }
}

void ShrinkQueueModel::selectAll() {
    QSet<QString> all;
    for (const ShrinkEngine::Job& job : m_rows) all.insert(job.path);
    setSelection(all);
}

// Stopped items count as waiting, as they do in shrinkEnabled(), so the number in the confirmation
// covers them.
int ShrinkQueueModel::pendingPhotos() const {
    int n = 0;
    for (const ShrinkEngine::Job& job : m_rows)
        if (job.localID &&
            (job.state.kind == ShrinkEngine::State::Kind::pending || ShrinkEngine::stopped(job)))
            ++n;
    return n;
}

// The first selected job in row order, not the one clicked last. A job being worked on is passed
// over in favour of the next selected one.
std::optional<ShrinkEngine::Job> ShrinkQueueModel::focusedJob() const {
    for (const ShrinkEngine::Job& job : m_rows)
        if (m_selection.contains(job.path) && job.state.kind != ShrinkEngine::State::Kind::working)
            return job;
    return std::nullopt;
}

bool ShrinkQueueModel::comparable(const ShrinkEngine::Job& job) const {
    return m_canCompare && !isAudio(job.path);
}

bool ShrinkQueueModel::isVideo(const QString& path) {
    return VideoEncoder::exts().contains(extensionOf(path));
}

bool ShrinkQueueModel::isAudio(const QString& path) {
    return AudioEncoder::exts().contains(extensionOf(path));
}

bool ShrinkQueueModel::compareEnabled() const {
    const std::optional<ShrinkEngine::Job> job = focusedJob();
    return job && comparable(*job);
}

bool ShrinkQueueModel::removeShown() const {
    return !m_selection.isEmpty() && !running();
}

bool ShrinkQueueModel::clearEnabled() const {
    if (running()) return false;
    for (const ShrinkEngine::Job& job : m_rows)
        if (job.state.kind != ShrinkEngine::State::Kind::pending) return true;
    return false;
}

bool ShrinkQueueModel::shrinkEnabled() const {
    if (!m_engine || running()) return false;
    const ShrinkSettings* settings = m_engine->settings();
    // Without a chosen folder destination() would fall back to the original's own folder, so
    // starting is refused until there is one.
    if (settings->output() == ShrinkOutput::folder && !settings->folder()) return false;
    for (const ShrinkEngine::Job& job : m_rows)
        if (job.state.kind == ShrinkEngine::State::Kind::pending || ShrinkEngine::stopped(job)) return true;
    return false;
}

// Adds up job.size, also for files compressed in place, where the Before column shows the space on
// disk.
QString ShrinkQueueModel::footerTotal() const {
    qint64 bytes = 0;
    for (const ShrinkEngine::Job& job : m_rows) bytes += job.size;
    return Fmt::count(m_rows.size(), QStringLiteral("file")) + QStringLiteral(" · ") + Fmt::bytes(bytes);
}

// Stopped jobs are not counted here, though shrinkEnabled() lets them be started again.
QString ShrinkQueueModel::footerWaiting() const {
    qint64 n = 0;
    for (const ShrinkEngine::Job& job : m_rows)
        if (job.state.kind == ShrinkEngine::State::Kind::pending) ++n;
    return n == 0 ? QString() : QStringLiteral("· ") + QLocale().toString(n) + QStringLiteral(" waiting");
}

QString ShrinkQueueModel::footerOutput() const {
    if (!m_engine) return QString();
    const ShrinkSettings* settings = m_engine->settings();
    // Asked before the output choice, because that choice has no effect on an in-place encoder:
    // keepOrDrop() turns it into replace.
    if (const auto* docs = dynamic_cast<const DocSettings*>(settings); docs && docs->values().keepOpenable)
        return QStringLiteral("· Compressed in place, same name and format");
    switch (settings->output()) {
        case ShrinkOutput::beside:
            return QStringLiteral("· Save next to the original");
        case ShrinkOutput::replace:
            return QStringLiteral("· Replace original (moves it to Trash)");
        case ShrinkOutput::folder:
            return QStringLiteral("· Save to a folder");
    }
    return QString();
}

QString ShrinkQueueModel::footerSaved() const {
    // Only results that took their original's place free space; copies and undone ones do not.
    qint64 saved = 0, base = 0;
    for (const ShrinkEngine::Job& job : m_rows) {
        if (!isDone(job) || resultOf(job) != Result::freed) continue;
        saved += baseBytes(job) - job.state.size;
        base += baseBytes(job);
    }
    // The percentage is taken from the sums, not averaged over the files: 1000 bytes cut to 500
    // and 9000 cut to 8500 save 1000 of 10000, which shows 10 %.
    if (saved < 1) return QString();
    return QStringLiteral("Saved ") + Fmt::bytes(saved) + QStringLiteral(" (") +
           QString::number(percent(double(saved), double(std::max<qint64>(base, 1)))) + QStringLiteral("%)");
}

// Copies are told apart from footerSaved() because they take space instead of freeing it.
QString ShrinkQueueModel::footerCopies() const {
    qint64 bytes = 0;
    int count = 0;
    for (const ShrinkEngine::Job& job : m_rows)
        if (isDone(job) && resultOf(job) == Result::copy) {
            bytes += job.state.size;
            ++count;
        }
    return count == 0 ? QString() : Fmt::copiesKept(count, bytes);
}

void ShrinkQueueModel::compareFocused() {
    if (const std::optional<ShrinkEngine::Job> job = focusedJob()) openCompare(*job);
}

void ShrinkQueueModel::removeSelected() {
    if (!m_engine) return;
    // A copy, so that the set handed to the engine stays whole even if the selection changes while
    // the jobs are removed.
    const QSet<QString> paths = m_selection;
    m_engine->remove(paths);
    setSelection({});
}

void ShrinkQueueModel::clearFinished() {
    if (m_engine) m_engine->clearFinished();
}

void ShrinkQueueModel::stop() {
    if (!m_engine || !m_engine->running()) return;
    m_engine->stop();
}

// Starts at once when no library item is waiting. Otherwise it only opens the question, and
// confirmAnswered() does the starting.
void ShrinkQueueModel::startOrConfirm() {
    if (!m_engine || !m_state) return;
    if (pendingPhotos() == 0) {
        m_engine->start();
        return;
    }
    Permissions* permissions = m_state->permissions();
    // Without a permissions object the access counts as unknown, which leads to the message below
    // instead of the question.
    const Permissions::Status status = permissions ? permissions->photos() : Permissions::Status::unknown;
    if (status == Permissions::Status::granted || status == Permissions::Status::notApplicable) {
        setConfirmPhotos(true);
        return;
    }
    // This call starts nothing, not even the plain files waiting in the same queue.
    if (permissions) permissions->requestPhotos();
    toast(QStringLiteral("Allow Photos access to preview, delete and shrink these"));
}

QString ShrinkQueueModel::confirmTitle() const {
    return QStringLiteral("Replace ") + Fmt::count(pendingPhotos(), QStringLiteral("item")) +
           QStringLiteral(" in your photo library?");
}

QString ShrinkQueueModel::confirmMessage() {
    return QStringLiteral(
        "Each photo becomes a HEIC and each video an HEVC copy in Photos, with the same date, place, "
        "favorite "
        "and albums. People and face names, keywords and captions don't carry over. The originals go to "
        "the library's Recently Deleted folder for 30 days (Plenko asks you to confirm), and nothing else "
        "changes. Undo in History removes the smaller copies; the originals are then recovered from "
        "Recently Deleted with plenko-photos recover.");
}

void ShrinkQueueModel::confirmAnswered(bool shrink) {
    // Closed on either answer, and before start(): jobs that leave the waiting state would change
    // the count in the question's title.
    setConfirmPhotos(false);
    if (shrink && m_engine && m_state) m_engine->start();
}

void ShrinkQueueModel::setConfirmPhotos(bool on) {
    if (m_confirmPhotos == on) return;
    m_confirmPhotos = on;
    emit confirmPhotosChanged();
}

void ShrinkQueueModel::openCompare(const ShrinkEngine::Job& job) {
    // A finished library item is shown in Quick Look alone, without a comparison.
    if (job.localID && isDone(job)) {
        quickLook({job.state.output});
        return;
    }
    CompareTarget target;
    target.isVideo = isVideo(job.path);
    if (!isDone(job)) {
        // The result stays unset, which makes this a preview of a file not yet shrunk.
        target.original = job.path;
    } else {
        // A replaced original no longer lies at job.path, and the result may have taken that very
        // name; without originalNow the result could be compared with itself.
        const QString original = job.originalNow.value_or(job.path);
        if (!QFileInfo::exists(original)) {
            toast(QStringLiteral("The original is gone (Trash emptied?), so there's nothing to compare"));
            return;
        }
        target.original = original;
        target.result = job.state.output;
    }
    setCompare(target);
}

void ShrinkQueueModel::closeCompare() {
    setCompare(std::nullopt);
}

void ShrinkQueueModel::setCompare(std::optional<CompareTarget> target) {
    // Closing what is not open is silent. Opening is always announced, even for the same target.
    if (!target && !m_compare) return;
    m_compare = std::move(target);
    emit compareChanged();
}

// The pointer leads into m_rows and holds only until the rows are next replaced, so a caller that
// goes on to act must copy the job first.
const ShrinkEngine::Job* ShrinkQueueModel::jobAt(const QString& path) const {
    for (const ShrinkEngine::Job& job : m_rows)
        if (job.path == path) return &job;
    return nullptr;
}

const ShrinkEngine::Job* ShrinkQueueModel::firstOf(const QStringList& ids) const {
    return ids.isEmpty() ? nullptr : jobAt(ids.first());
}

// The first id decides which entries appear, however many rows are selected. Ids without a row
// give an empty menu.
QVariantList ShrinkQueueModel::menu(const QStringList& ids) const {
    const ShrinkEngine::Job* job = firstOf(ids);
    if (!job) return {};
    QVariantList items;
    auto item = [&items](const char* id, const char* text, bool enabled = true) {
        items.append(QVariantMap{{QStringLiteral("id"), QString::fromLatin1(id)},
                                 {QStringLiteral("text"), QString::fromUtf8(text)},
                                 {QStringLiteral("enabled"), enabled}});
    };
    item("quickLookOriginal", "Quick Look Original");
    const bool done = isDone(*job);
    if (job->localID) {
        if (done)
            item("quickLookResult", "Quick Look Result");
        else if (comparable(*job))
            item("preview", "Preview with Current Settings");
        item("openPhotos", "Open Photos");
    } else if (!done) {
        if (comparable(*job)) item("preview", "Preview with Current Settings");
        item("reveal", "Reveal in File Manager");
    } else {
        if (comparable(*job)) item("compare", "Compare Before & After");
        item("quickLookResult", "Quick Look Result");
        item("revealResult", "Reveal Result in File Manager");
    }
    item("-", "");
    // Greyed out during a run; menuAction() tests again, since a run can start while the menu is
    // open.
    item("remove", "Remove from Queue", !running());
    return items;
}

// Acts on the first id, except for "remove", which takes all of them. An unknown item does
// nothing.
void ShrinkQueueModel::menuAction(const QString& item, const QStringList& ids) {
    const ShrinkEngine::Job* found = firstOf(ids);
    if (!found) return;
    // Copied because an action may make the engine change its jobs and replace m_rows, which would
    // leave the pointer dangling.
    const ShrinkEngine::Job job = *found;
    if (item == QLatin1String("quickLookOriginal"))
        quickLook({job.path});
    else if (item == QLatin1String("quickLookResult"))
        quickLook({job.state.output});
    else if (item == QLatin1String("preview") || item == QLatin1String("compare"))
        openCompare(job);
    else if (item == QLatin1String("openPhotos"))
        m_links.openPhotos ? m_links.openPhotos()
                           : void(QDesktopServices::openUrl(PhotosLibrary::shared().appURL()));
    else if (item == QLatin1String("reveal"))
        reveal(job.path);
    else if (item == QLatin1String("revealResult"))
        reveal(job.state.output);
    else if (item == QLatin1String("remove") && m_engine && !running())
        m_engine->remove(QSet<QString>(ids.begin(), ids.end()));
}

void ShrinkQueueModel::primaryAction(const QStringList& ids) {
    const ShrinkEngine::Job* found = firstOf(ids);
    if (!found) return;
    const ShrinkEngine::Job job = *found;
    // Library items can pass this test too; openCompare() then sends the finished ones on to Quick
    // Look.
    if (comparable(job))
        openCompare(job);
    else
        quickLook({isDone(job) ? job.state.output : job.path});
}

void ShrinkQueueModel::spaceKey() {
    quickLook(QStringList(m_selection.begin(), m_selection.end()));
}

void ShrinkQueueModel::quickLook(const QStringList& paths) {
    if (m_state) m_state->quickLook()->toggle(paths);
}

void ShrinkQueueModel::reveal(const QString& path) {
    if (m_links.reveal)
        m_links.reveal(path);
    else
        Reveal::system().show({path});
}

void ShrinkQueueModel::toast(const QString& text) {
    if (m_state) m_state->setToast(Toast(text));
}

// Gives 0 for a folder, a missing file or an unreadable size. It uses nothing of the model, so
// addOne() can run it off the GUI thread.
qint64 ShrinkQueueModel::sizeOf(const QString& path) {
    // The space on disk, as the index gives it for files queued from its lists.
    const QFileInfo info(path);
    return info.isFile() ? FileSize::onDisk(path).value_or(0) : 0;
}

void ShrinkQueueModel::addChosen(const QList<QUrl>& urls) {
    if (!m_engine) return;
    QList<TrashItem> items;
    // Sizes are read on the calling thread here, and the files reach the engine in one call, in
    // the order chosen.
    for (const QUrl& url : urls)
        if (url.isLocalFile()) items.append({url.toLocalFile(), sizeOf(url.toLocalFile())});
    m_engine->add(items);
}

// Each file is read and added by itself, so a slow one does not hold up the others, and the rows
// may come in another order than the drop.
void ShrinkQueueModel::addDropped(const QList<QUrl>& urls) {
    for (const QUrl& url : urls)
        if (url.isLocalFile()) addOne(this, url.toLocalFile());
}

// The model can be destroyed during the wait, so it is held by a QPointer instead of this. The
// path is taken by value because the caller's string is gone by the time the coroutine resumes.
QCoro::Task<void> ShrinkQueueModel::addOne(QPointer<ShrinkQueueModel> self, QString path) {
    QCoro::Task<qint64> read = Blocking::run([path] { return sizeOf(path); });
    const qint64 size = co_await std::move(read);
    // Both are tested after the wait, as the engine may have been taken away meanwhile.
    if (!self || !self->m_engine) co_return;
    self->m_engine->add({{path, size}});
}

void ShrinkQueueModel::applyLaunchSwitches() {
    if (!m_state || !m_engine || !m_state->defaults()) return;
    const Defaults& d = *m_state->defaults();
    const std::optional<QString> files = d.argument(QStringLiteral("shrinkFiles"));
    // Only an empty queue is filled, so a second call does not add the files again.
    if (!files || !m_engine->jobs().isEmpty()) return;
    QList<TrashItem> items;
    // Empty pieces are dropped: "a,,b" queues a and b.
    for (const QString& piece : files->split(QLatin1Char(','), Qt::SkipEmptyParts))
        items.append({piece, sizeOf(piece)});
    m_engine->add(items);
    auto flag = [&d](const char* key) {
        const std::optional<QString> v = d.argument(QString::fromLatin1(key));
        return v && Defaults::parseBool(*v);
    };
    // Asks the engine, whose list is current after add(), and checks it for jobs before taking the
    // first.
    if (m_canCompare && flag("openCompare") && !m_engine->jobs().isEmpty())
        openCompare(m_engine->jobs().first());
    if (flag("shrinkStart")) m_engine->start();
}

QStringList ShrinkQueueModel::nameFilters() const {
    if (m_engine && m_engine->kind() == ShrinkKind::docs) return {QStringLiteral("All files (*)")};
    QStringList patterns;
    // Both spellings are listed for dialogs that match case: "jpg" gives "*.jpg" and "*.JPG".
    for (const QSet<QString>* set : {&ImageEncoder::exts(), &VideoEncoder::exts(), &AudioEncoder::exts()})
        for (const QString& ext : *set)
            patterns << QStringLiteral("*.") + ext << QStringLiteral("*.") + ext.toUpper();
    // A QSet has no fixed order; sorting keeps the filter's text the same from one run to the
    // next.
    patterns.sort();
    return {QStringLiteral("Photos, videos and audio (") + patterns.join(QLatin1Char(' ')) +
            QStringLiteral(")")};
}
