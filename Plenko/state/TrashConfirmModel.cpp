/*
 * Feeds a confirmation list with one tile per item of a trash request, and builds the sentences
 * around it from two halves split off at construction: files and photo-library items. check()
 * starts a task that asks the core about protected paths and last copies while a pool thread looks
 * at the disk, and beside it a one-time measurement of the space the files free. Both tasks store
 * their results in members which the text methods and data() read, then emit signals so views ask
 * again. confirm() and skipProtected() end in run(), which hands the whole or a reduced request to
 * the perform callback. The tasks hold the model through a QPointer, as it may be gone when they
 * resume.
 */
#include "TrashConfirmModel.h"

#include <QDir>
#include <QFuture>
#include <QLocale>
#include <QStringList>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <nlohmann/json.hpp>

#include "Candidate.h"
#include "Core.h"
#include "FilePool.h"
#include "Fmt.h"
#include "OwnIndex.h"
#include "RoleNames.h"
#include "ScanLocation.h"

namespace {

// The reply of "rule_test_many": every protected path, those a system location alone covers,
// and those only a rule the index was seeded with covers, with its note (a core without those
// lists names none).
struct ProtectedReply {
    // May hold photo-library paths too; checkTask drops those before it uses the list.
    QStringList paths;
    std::optional<QStringList> system;
    std::optional<QMap<QString, QString>> seeded;
};

void decodeRecord(const nlohmann::json& j, ProtectedReply& out, const JsonDecode::Path& at) {
    JsonDecode::Object o(j, at);
    o.field("protected", out.paths);
    o.field("system", out.system);
    o.field("seeded", out.seeded);
}

// "1 of these is", "3 of these are".
QString ofThese(qsizetype n) {
    return QString::number(n) + (n == 1 ? QStringLiteral(" of these is") : QStringLiteral(" of these are"));
}

// Adds up the sizes the request came with. The library half is shown with this sum, the files only
// until measureTask has delivered its figure.
qint64 sizeOf(const QList<TrashItem>& items) {
    qint64 sum = 0;
    for (const TrashItem& i : items) sum += i.size;
    return sum;
}

// The name a tile shows: the last component (for a "photos://" path, the file name that ends it).
QString lastComponent(const QString& path) {
    return path.section(QLatin1Char('/'), -1);
}

}  // namespace

// m_files and m_library are read from m_request, not from the parameter, which has been moved from
// by then. Members initialise in the order the class declares them, so m_request has to stay
// declared ahead of both.
TrashConfirmModel::TrashConfirmModel(TrashRequest request, Core& core, Perform perform, Done done,
                                     QObject* parent)
    : QAbstractListModel(parent),
      m_request(std::move(request)),
      m_files(m_request.files()),
      m_library(m_request.library()),
      m_core(core),
      m_perform(std::move(perform)),
      m_done(std::move(done)) {}

// Caps the rows at kMaxTiles; the texts and the checks still cover the whole request, and
// overflowText() counts the rest. Since it never exceeds the item count, a row that passes the
// index check in data() is a valid position in m_request.items.
int TrashConfirmModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(std::min<qsizetype>(m_request.items.size(), kMaxTiles));
}

QVariant TrashConfirmModel::data(const QModelIndex& index, int role) const {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const TrashItem& item = m_request.items[index.row()];
    switch (Role(role)) {
        case Role::Path:
            return item.path;
        case Role::Name:
            return lastComponent(item.path);
        case Role::SizeText:
            // Falls back to the size from the request until measureTask has filled m_freedSizes,
            // which then announces a change of this role.
            return Fmt::bytes(m_freedSizes.value(item.path, item.size));
        case Role::IsProtected:
            // Both sets are empty until the first check has ended, so a tile shows no protection
            // before that.
            return m_protected.contains(item.path) || m_own.contains(item.path);
        case Role::IsFolder:
            return item.isFolder;
    }
    return {};
}

QHash<int, QByteArray> TrashConfirmModel::roleNames() const {
    return roleNamesOf<Role>();
}

// The order of the tests matters: without library items the plain Trash wording is used even for
// zero files. With 3 files and 2 library items neither early return applies, and the title names
// both, ending in "delete 2 from Photos?".
QString TrashConfirmModel::title(qint64 files, qint64 library) {
    if (library == 0)
        return QStringLiteral("Move ") + Fmt::count(files, QStringLiteral("item")) +
               QStringLiteral(" to the Trash?");
    if (files == 0)
        return QStringLiteral("Delete ") + Fmt::count(library, QStringLiteral("item")) +
               QStringLiteral(" from Photos?");
    return QStringLiteral("Move ") + Fmt::count(files, QStringLiteral("file")) +
           QStringLiteral(" to the Trash and delete ") + QString::number(library) +
           QStringLiteral(" from Photos?");
}

QString TrashConfirmModel::title() const {
    return title(m_files.size(), m_library.size());
}

QString TrashConfirmModel::titleIcon() const {
    return m_files.isEmpty() ? QStringLiteral("photo.on.rectangle") : QStringLiteral("trash");
}

QString TrashConfirmModel::filesText() const {
    if (m_files.isEmpty()) return {};
    // The count leads the sentence only in a mixed request, where the title alone does not tie
    // each size to its half.
    const QString prefix = m_library.isEmpty()
                               ? QString()
                               : Fmt::count(m_files.size(), QStringLiteral("file")) + QStringLiteral(": ");
    const bool one = m_files.size() == 1;
    QString text = prefix + Fmt::bytes(m_freed ? m_freed->freedBytes() : sizeOf(m_files)) +
                   (one ? QStringLiteral(" goes to the Trash. Until you empty the Trash, you can put it back "
                                         "from History.")
                        : QStringLiteral(" go to the Trash. Until you empty it, you can put them back from "
                                         "History."));
    // The note about held space needs the measurement; before it arrives the text simply lacks
    // this sentence.
    if (m_freed && m_freed->heldBytes > 0)
        text += QLatin1Char(' ') + FreedSpace::heldNote(m_freed->heldBytes);
    return text;
}

QString TrashConfirmModel::photosText() const {
    if (m_library.isEmpty()) return {};
    QString prefix;
    if (!m_files.isEmpty()) {
        const qsizetype n = m_library.size();
        prefix = QLocale().toString(qint64(n)) + QLatin1Char(' ') +
                 (n == 1 ? QStringLiteral("photo or video") : QStringLiteral("photos and videos")) +
                 QStringLiteral(" from your photo library: ");
    }
    return prefix + Fmt::bytes(sizeOf(m_library)) +
           QStringLiteral(
               " are deleted from the library and wait in its Recently Deleted folder for 30 days, where "
               "plenko-photos recover puts them back. Plenko asks you to confirm.");
}

QString TrashConfirmModel::confirmText() const {
    if (m_files.isEmpty()) return QStringLiteral("Delete from Photos");
    return m_library.isEmpty() ? QStringLiteral("Move to Trash") : QStringLiteral("Move and Delete");
}

QString TrashConfirmModel::overflowText() const {
    // Zero or negative when all items have a tile, which gives an empty text. With kMaxTiles + 5
    // items it is 5, so "…and 5 more".
    const qsizetype beyond = m_request.items.size() - kMaxTiles;
    return beyond > 0 ? QStringLiteral("…and ") + QString::number(beyond) + QStringLiteral(" more")
                      : QString();
}

QString TrashConfirmModel::protectedText() const {
    QStringList parts;
    // The user's own exceptions are what remains after subtracting the other two causes. This
    // works only because checkTask keeps m_system and m_seeded as disjoint subsets of m_protected:
    // 10 protected, 3 by system and 2 by seeded rules leave 5.
    if (const qsizetype own = m_protected.size() - m_system.size() - m_seeded.size(); own > 0)
        parts.append(ofThese(own) + QStringLiteral(" protected by your exceptions."));
    if (const qsizetype seeded = m_seeded.size(); seeded > 0) {
        // Paths covered by the same rule share a note, so each note is listed once: three paths
        // with notes A, A and B give "3 of these are" and "(A, B)".
        QStringList notes;
        for (const QString& note : m_seeded)
            if (!notes.contains(note)) notes.append(note);
        parts.append(ofThese(seeded) +
                     (seeded == 1 ? QStringLiteral(" protected by a built-in rule (")
                                  : QStringLiteral(" protected by built-in rules (")) +
                     notes.join(QStringLiteral(", ")) + QStringLiteral(")."));
    }
    if (const qsizetype system = m_system.size(); system > 0)
        parts.append(QString::number(system) +
                     (system == 1 ? QStringLiteral(" of these lies in a system folder")
                                  : QStringLiteral(" of these lie in system folders")) +
                     QStringLiteral(" that Plenko always protects."));
    if (const qsizetype own = m_own.size(); own > 0)
        parts.append(
            ofThese(own) +
            QStringLiteral(" part of Plenko's own index or holds it; Plenko never moves its index."));
    return parts.join(QLatin1Char(' '));
}

QString TrashConfirmModel::keptText() const {
    if (m_request.kept.isEmpty()) return {};
    const QString home = QDir::homePath();
    QStringList shown;
    for (const QString& p : m_request.kept) shown.append(ScanLocation::abbreviated(p, home));
    return QStringLiteral("One copy of each identical file stays: ") +
           listedNames(shown, 3, QStringLiteral(" more")) +
           (shown.size() == 1 ? QStringLiteral(" is kept.") : QStringLiteral(" are kept."));
}

QString TrashConfirmModel::awayText() const {
    QStringList parts;
    for (const AwayDisk& a : m_away)
        parts.append(notConnected(a.disk) +
                     (a.items == 1
                          ? QStringLiteral(": the item on it can't go to the Trash until it is back.")
                          : QStringLiteral(": the ") + QLocale().toString(qint64(a.items)) +
                                QStringLiteral(" items on it can't go to the Trash until it is back.")));
    return parts.join(QLatin1Char(' '));
}

QString TrashConfirmModel::lastCopiesText() const {
    if (m_lastCopies.isEmpty()) return {};
    return QStringLiteral("No copy will stay: every copy of ") +
           listedNames(m_lastCopies, 3, QStringLiteral(" more files")) + QStringLiteral(" is in this list.");
}

// Can be called again after a check has ended, for instance when it failed; a call during a
// running check does nothing. The flag is set before the signals so that whoever reads the state
// in a slot sees the check as running.
void TrashConfirmModel::check() {
    if (m_checking) return;
    m_checking = true;
    m_checkError.clear();
    emit checkChanged();
    emit workingChanged();  // canConfirm follows the check
    // The core is asked about library items as well, while the look at the disk gets only m_files.
    QStringList paths;
    paths.reserve(m_request.items.size());
    for (const TrashItem& i : m_request.items) paths.append(i.path);
    checkTask(this, &m_core, std::move(paths), m_files);
    // Measuring has its own flag because it can outlast a check. A repeated check starts it
    // neither while it runs nor once m_freed is set.
    if (!m_freed && !m_measuring && !m_files.isEmpty()) {
        m_measuring = true;
        measureTask(this, m_files);
    }
}

QCoro::Task<void> TrashConfirmModel::measureTask(QPointer<TrashConfirmModel> self, QList<TrashItem> files) {
    // The lambda copies the list, so the pool thread never touches the model, which may be
    // destroyed meanwhile.
    QFuture<FreedSpace> measuring =
        QtConcurrent::run(filePool(), [files] { return FreedSpace::measure(files); });
    FreedSpace freed = co_await measuring;
    if (!self) co_return;
    self->m_measuring = false;
    // Has to come before the move below, which empties `freed`.
    for (const TrashItem& i : freed.items) self->m_freedSizes.insert(i.path, i.size);
    self->m_freed = std::move(freed);
    emit self->spaceChanged();
    const int rows = self->rowCount();
    // With no rows, rows - 1 would be -1 and the index invalid, hence the guard.
    if (rows > 0) emit self->dataChanged(self->index(0), self->index(rows - 1), {int(Role::SizeText)});
}

// Takes its arguments by value because it goes on after check() has returned. `core` is a plain
// pointer used after several suspensions, so the core must outlive the task; only the model is
// guarded by `self`.
QCoro::Task<void> TrashConfirmModel::checkTask(QPointer<TrashConfirmModel> self, Core* core,
                                               QStringList paths, QList<TrashItem> files) {
    // The disk is looked at while the core answers: where the files lie, whose they are, and
    // which are Plenko's own index.
    QFuture<std::pair<TrashPlaces, QSet<QString>>> looking =
        QtConcurrent::run(filePool(), [files = std::move(files)] {
            QSet<QString> own;
            for (const TrashItem& i : files)
                if (OwnIndex::refusal(i.path)) own.insert(i.path);
            return std::pair(TrashPlaces::of(files, QDir::homePath()), std::move(own));
        });
    nlohmann::json request = {{"op", "rule_test_many"}, {"paths", paths}};
    nlohmann::json copies = {{"op", "last_copies"}, {"paths", paths}};
    // Results gather in locals and reach the model together at the end, so a view never sees half
    // of a check.
    QSet<QString> found, system;
    QMap<QString, QString> seeded;
    QStringList last;
    QString error;
    bool failed = false;
    try {
        // Either query may throw, and then the second one is skipped or its answer lost; in both
        // cases `failed` keeps what was gathered here out of the model.
        const ProtectedReply reply = co_await core->query<ProtectedReply>(std::move(request));
        for (const QString& p : reply.paths)
            if (!TrashRequest::isLibraryPath(p)) found.insert(p);
        for (const QString& p : reply.system.value_or(QStringList()))
            if (found.contains(p)) system.insert(p);
        const QMap<QString, QString> notes = reply.seeded.value_or(QMap<QString, QString>());
        // A path that both lists name counts as system only. This keeps the two sets disjoint, as
        // the subtraction in protectedText() requires.
        for (auto it = notes.begin(); it != notes.end(); ++it)
            if (found.contains(it.key()) && !system.contains(it.key())) seeded.insert(it.key(), it.value());
        const LastCopies gone = co_await core->query<LastCopies>(std::move(copies));
        for (const LastCopies::Group& g : gone.groups) last.append(g.stays.section(QLatin1Char('/'), -1));
    } catch (const CoreError& e) {
        failed = true;
        error = e.message();
    } catch (const std::exception& e) {
        failed = true;
        error = QString::fromUtf8(e.what());
    }
    if (failed && error.isEmpty()) error = QStringLiteral("Your exceptions could not be checked.");
    // Awaited after a failed query too: what the disk look found is stored regardless of the
    // core's answer.
    auto [places, own] = co_await looking;
    // An item on a disk that is away cannot go: the move waits for the disk.
    QList<AwayDisk> away;
    if (!self) co_return;
    const QList<DiskRoot> disks = co_await readDiskRoots(core);
    for (const QString& p : paths) {
        if (TrashRequest::isLibraryPath(p)) continue;
        const std::optional<RootDisk> disk = awayDiskOf(disks, p);
        if (!disk) continue;
        // Items are grouped by the disk's top folder: three items on one absent disk and one on
        // another give two entries, with counts 3 and 1.
        auto it = std::find_if(away.begin(), away.end(),
                               [&](const AwayDisk& a) { return a.disk.top == disk->top; });
        // The new entry starts at 0 because the increment below counts its first item too. The
        // iterator is taken from insert(), since growing the list can invalidate the old one.
        if (it == away.end()) it = away.insert(away.end(), AwayDisk{*disk, 0});
        ++it->items;
    }
    // Asked again because the model may have gone during the disk query.
    if (!self) co_return;
    // Plenko's own index is said to be so, not protected by a rule: no rule decides for it.
    for (const QString& p : own) {
        // The path has to leave all three sets. If it left only `found`, a path also in `system`
        // would make the count of the user's exceptions one too small.
        found.remove(p);
        system.remove(p);
        seeded.remove(p);
    }
    self->m_checking = false;
    self->m_checked = !failed;
    self->m_checkError = error;
    self->m_places = std::move(places);
    self->m_own = std::move(own);
    self->m_away = std::move(away);
    // After a failure the rule sets and last copies of an earlier successful check stay, while the
    // places, own-index paths and absent disks above are replaced each time.
    if (!failed) {
        self->m_protected = std::move(found);
        self->m_system = std::move(system);
        self->m_seeded = std::move(seeded);
        self->m_lastCopies = std::move(last);
    }
    emit self->checkChanged();
    emit self->workingChanged();
    const int rows = self->rowCount();
    if (rows > 0) emit self->dataChanged(self->index(0), self->index(rows - 1), {int(Role::IsProtected)});
}

// Library items always pass this filter, as checkTask puts none of them into either set. The local
// `kept` holds what will still be moved, whereas out.kept lists the copies that stay on disk.
TrashRequest TrashConfirmModel::withoutProtected() const {
    QList<TrashItem> kept;
    for (const TrashItem& i : m_request.items)
        if (!m_protected.contains(i.path) && !m_own.contains(i.path)) kept.append(i);
    TrashRequest out(std::move(kept), m_request.source, m_request.sourceOf);
    out.kept = m_request.kept;
    out.copies = m_request.copies;
    return out;
}

// Items protected by a rule still go when the user confirms; only paths in m_own are taken out.
void TrashConfirmModel::confirm() {
    if (!canConfirm()) return;
    if (m_own.isEmpty()) return run(m_request);
    // Plenko's own index stays, the rest goes as asked.
    QList<TrashItem> movable;
    for (const TrashItem& i : m_request.items)
        if (!m_own.contains(i.path)) movable.append(i);
    TrashRequest out(std::move(movable), m_request.source, m_request.sourceOf);
    out.kept = m_request.kept;
    run(out);
}

void TrashConfirmModel::skipProtected() {
    if (canSkipProtected()) run(withoutProtected());
}

void TrashConfirmModel::run(const TrashRequest& request) {
    m_working = true;
    emit workingChanged();
    // Passes the reduced request to act on and the full m_request beside it, because `done` is
    // told what was originally asked, not what was left after skipping.
    runTask(this, m_perform, m_done, request, m_request);
}

// The callbacks are copied into the coroutine, so `done` can still be called if a slot on
// finished() destroys the model. Either callback may be empty and is then skipped.
QCoro::Task<void> TrashConfirmModel::runTask(QPointer<TrashConfirmModel> self, Perform perform, Done done,
                                             TrashRequest run, TrashRequest own) {
    // The run belongs to no sheet: it finishes, and `done` hears of it, after the sheet is gone.
    if (perform) co_await perform(std::move(run));
    if (self) emit self->finished();
    if (done) done(own);
}
