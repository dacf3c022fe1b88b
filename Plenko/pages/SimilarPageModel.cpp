/*
 * Shows the finder's groups as list rows and keeps a set of marked paths on top of them. Rows are
 * read from the finder on every call and not copied here, so a change of groups becomes a model
 * reset. Each change of marks ends in selectionTouched, which refreshes the rows and, through
 * selectionChanged, the selection bar. Marks are paths rather than rows, so they outlast a reset
 * and may name files that no group holds; markedFiles leaves those out. The compare sheet works on
 * its own copy of a pair.
 */
#include "SimilarPageModel.h"

#include <QDateTime>
#include <utility>

#include "AppState.h"
#include "Defaults.h"
#include "Fmt.h"
#include "QuickLookState.h"
#include "Reveal.h"

namespace {

const QString kVideosKey = QStringLiteral("similarVideos");

// A size counts as known only when both sides are at least 1; otherwise the result is 0, which
// difference() takes as "cannot compare".
qint64 pixelsOf(const MediaMeta& m) {
    return m.width >= 1 && m.height >= 1 ? m.width * m.height : 0;
}

// A stored capture date as a time: EXIF's "2023:07:14 10:00:00" (local time, read here as the
// clock shows it; the fraction of a second after a dot is dropped) or a video's ISO date in UTC;
// an invalid time for anything else.
QDateTime captureTime(const QString& captured, Qt::TimeSpec exifSpec) {
    const QString whole = captured.section(QLatin1Char('.'), 0, 0);
    QDateTime when = QDateTime::fromString(whole, QStringLiteral("yyyy:MM:dd HH:mm:ss"));
    if (when.isValid()) {
        // Changes the zone and leaves the clock reading alone: 10:00 stays 10:00, now meant as UTC
        // or local time. A converting call would shift the hour instead.
        when.setTimeSpec(exifSpec);
        return when;
    }
    // The trailing Z makes the result UTC whatever exifSpec says, so the caller's choice of zone
    // touches EXIF dates alone.
    if (whole.endsWith(QLatin1Char('Z'))) return QDateTime::fromString(whole, Qt::ISODate);
    return {};
}

// How far apart two capture dates are, in the largest unit that is at least one whole: under a
// minute "moments", then minutes, hours, days, months and years (whole calendar months and
// years). Dates that cannot be read say only that they differ.
QString takenApart(const QString& a, const QString& b) {
    // Reading both as UTC measures two EXIF dates by their clocks: 10:00 and 12:00 on one day are
    // 2 hours apart, even if the machine's zone changes to summer time in between.
    QDateTime first = captureTime(a, Qt::UTC), last = captureTime(b, Qt::UTC);
    if (!first.isValid() || !last.isValid()) return QStringLiteral("Taken at a different time");
    // From here on the gap is zero or more, so the order of the arguments does not matter to the
    // text.
    if (last < first) std::swap(first, last);
    const qint64 seconds = first.secsTo(last);
    const auto apart = [](qint64 n, const char* unit) {
        return QStringLiteral("Taken ") + Fmt::count(n, QString::fromLatin1(unit)) + QStringLiteral(" apart");
    };
    if (seconds < 60) return QStringLiteral("Taken moments apart");
    // Integer division rounds down within each unit: 3599 seconds are 59 minutes, 5400 seconds are
    // 1 hour.
    if (seconds < 3600) return apart(seconds / 60, "minute");
    if (seconds < 86400) return apart(seconds / 3600, "hour");
    const QDate from = first.date(), to = last.date();
    int months = (to.year() - from.year()) * 12 + (to.month() - from.month());
    // The line above counts month borders crossed, so a last month that is not complete is taken
    // off again. From 20 January to 10 February it gives 1, but 20 February lies past the end, so
    // 0 months remain and the text says 21 days.
    if (first.addMonths(months) > last) --months;
    if (months < 1) return apart(seconds / 86400, "day");
    if (months < 12) return apart(months, "month");
    // Whole years only: 23 months read as 1 year.
    return apart(months / 12, "year");
}

}  // namespace

// A model made by QML starts without a finder and on the standard defaults; the finder and
// appState properties bring in the real ones later.
SimilarPageModel::SimilarPageModel(QObject* parent) : SimilarPageModel(nullptr, nullptr, parent) {}

SimilarPageModel::SimilarPageModel(SimilarFinder* finder, Defaults* defaults, QObject* parent)
    : QAbstractListModel(parent),
      m_defaults(defaults ? defaults : &Defaults::standard()),
      m_bar(new SelectionBarModel(this)) {
    connect(m_bar, &SelectionBarModel::clearRequested, this, &SimilarPageModel::deselectAll);
    // The bar always shows the marked files, in group order.
    const auto refreshBar = [this] {
        QList<BrowserItem> items;
        for (const FileItem& f : markedFiles()) items.append(BrowserItem::fromFile(f));
        m_bar->setItems(items);
    };
    connect(this, &SimilarPageModel::selectionChanged, this, refreshBar);
    connect(this, &SimilarPageModel::groupsChanged, this, refreshBar);
    // Comes after the connections above, so the groupsChanged it emits already fills the bar. A
    // null finder equals the initial m_finder and returns at once.
    setFinder(finder);
}

AppState* SimilarPageModel::appState() const {
    return m_state;
}

void SimilarPageModel::setAppState(AppState* state) {
    if (m_state == state) return;
    // The link was made to the trash actions and not to the state itself, so it must be cut there;
    // otherwise moves in the former state would go on removing marks here.
    if (m_state) disconnect(m_state->trashActions(), nullptr, this, nullptr);
    m_state = state;
    // What went to the Trash is no longer marked (the finder drops it from the groups), so a
    // Put Back does not bring it back marked for the Trash again.
    if (state)
        connect(state->trashActions(), &TrashActions::moved, this, [this](const QStringList& paths) {
            // Signals only when a mark really went, so trashing unrelated files refreshes nothing.
            if (m_selection.removeIf(TrashActions::leftWith(paths)) > 0) selectionTouched();
        });
    m_bar->setState(state);
    // A state that brings no defaults leaves the present ones in use.
    if (state && state->defaults()) m_defaults = state->defaults();
    emit appStateChanged();
}

void SimilarPageModel::setFinder(SimilarFinder* finder) {
    if (m_finder == finder) return;
    if (m_finder) disconnect(m_finder, nullptr, this, nullptr);
    // rowCount and data go through m_finder, so the pointer may change only between the two reset
    // calls; a view would otherwise hold indexes into the former finder's groups. The marks are
    // left as they are.
    beginResetModel();
    m_finder = finder;
    endResetModel();
    if (finder) {
        // Four finder signals feed one, because running, phase, progress and threshold share
        // finderChanged as their notifier.
        for (auto signal : {&SimilarFinder::runningChanged, &SimilarFinder::phaseChanged,
                            &SimilarFinder::progressChanged, &SimilarFinder::thresholdChanged})
            connect(finder, signal, this, &SimilarPageModel::finderChanged);
        connect(finder, &SimilarFinder::groupsChanged, this, [this] {
            // Nothing is stored between the two calls: the rows come straight from the finder, and
            // views only need to drop their indexes and read again.
            beginResetModel();
            endResetModel();
            emit groupsChanged();
            // The marks did not change, but markedCount did perhaps: a marked path counts only
            // while some group holds it.
            emit selectionChanged();
        });
    }
    emit finderChanged();
    emit groupsChanged();
}

// Being 0 without a finder is what the row methods build on: their check against rowCount() then
// refuses every row before m_finder is dereferenced.
int SimilarPageModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() || !m_finder ? 0 : int(m_finder->groups().size());
}

QHash<int, QByteArray> SimilarPageModel::roleNames() const {
    return {{GroupIdRole, "groupId"},
            {HasKeeperRole, "hasKeeper"},
            {KeeperPathRole, "keeperPath"},
            {KeeperMarkedRole, "keeperMarked"},
            {KeeperCaptionRole, "keeperCaption"},
            {BarTextRole, "barText"},
            {PixelLabelRole, "pixelLabel"},
            {AllOthersMarkedRole, "allOthersMarked"},
            {OthersRole, "others"}};
}

QVariant SimilarPageModel::data(const QModelIndex& index, int role) const {
    if (!m_finder || !index.isValid() || index.row() >= rowCount()) return {};
    const SimilarGroup& g = m_finder->groups()[index.row()];
    const FileItem* keeper = g.keeperFile();
    const QList<QString> rest = others(g);
    switch (role) {
        case GroupIdRole:
            return g.id.toString(QUuid::WithoutBraces);
        case HasKeeperRole:
            return keeper != nullptr;
        case KeeperPathRole:
            return keeper ? keeper->path : QString();
        case KeeperMarkedRole:
            return keeper && m_selection.contains(keeper->path);
        case KeeperCaptionRole: {
            if (!keeper) return QString();
            // A keeper with no metadata entry still gets a caption, its file size.
            const auto meta = g.meta.constFind(keeper->id);
            return meta != g.meta.constEnd() ? keeperCaption(*meta) : Fmt::bytes(keeper->size);
        }
        case BarTextRole:
            return Fmt::count(rest.size(), QStringLiteral("other version")) + QStringLiteral(" · ") +
                   Fmt::bytes(g.wasted());
        case PixelLabelRole:
            if (g.pixelTwins.isEmpty()) return QString();
            // With 3 other versions, 3 twins read "Pixel-identical" and 2 read "2
            // pixel-identical", so the number appears only when the twins are not the whole rest.
            return g.pixelTwins.size() == rest.size()
                       ? QStringLiteral("Pixel-identical")
                       : QString::number(g.pixelTwins.size()) + QStringLiteral(" pixel-identical");
        case AllOthersMarkedRole:
            // all_of is true for an empty list, so the first test keeps a group without other
            // versions from counting as fully marked.
            return !rest.isEmpty() && std::all_of(rest.begin(), rest.end(), [this](const QString& p) {
                return m_selection.contains(p);
            });
        case OthersRole: {
            QVariantList list;
            for (const FileItem& m : g.members) {
                if (m.id == g.keeper) continue;
                list.append(QVariantMap{{QStringLiteral("id"), m.id},
                                        {QStringLiteral("path"), m.path},
                                        {QStringLiteral("name"), m.name},
                                        {QStringLiteral("reason"), difference(g, m, keeper)},
                                        {QStringLiteral("sizeText"), Fmt::bytes(m.size)},
                                        {QStringLiteral("marked"), m_selection.contains(m.path)}});
            }
            return list;
        }
        default:
            return {};
    }
}

bool SimilarPageModel::running() const {
    return m_finder && m_finder->running();
}

QString SimilarPageModel::phase() const {
    return m_finder ? m_finder->phase() : QString();
}

double SimilarPageModel::progress() const {
    // The cast comes before the division, so 5 of 20 gives 0.25 and not 0; a total of 0 is divided
    // as 1.
    return m_finder ? double(m_finder->done()) / std::max(m_finder->total(), 1) : 0.0;
}

QString SimilarPageModel::summary() const {
    if (!m_finder) return {};
    qint64 wasted = 0;
    for (const SimilarGroup& g : m_finder->groups()) wasted += g.wasted();
    return Fmt::count(m_finder->groups().size(), QStringLiteral("group")) + QStringLiteral(" · ") +
           Fmt::bytes(wasted) + QStringLiteral(" in the other versions");
}

double SimilarPageModel::threshold() const {
    return m_finder ? m_finder->threshold() : 0.45;
}

void SimilarPageModel::setThreshold(double threshold) {
    // Emits nothing itself: the finder's thresholdChanged comes back as finderChanged. Without a
    // finder the value is dropped.
    if (m_finder) m_finder->setThreshold(threshold);
}

bool SimilarPageModel::includeVideos() const {
    return m_defaults->boolValue(kVideosKey, true);
}

void SimilarPageModel::setIncludeVideos(bool on) {
    // The unset key reads as true, so a first explicit "true" equals the current value. The
    // contains test lets it through, and the choice is stored instead of resting on the default.
    if (includeVideos() == on && m_defaults->contains(kVideosKey)) return;
    m_defaults->set(kVideosKey, on);
    emit includeVideosChanged();
}

void SimilarPageModel::search() {
    // The video choice is read when the search starts; changing it does not start a search by
    // itself.
    if (m_finder) m_finder->run(includeVideos());
}

void SimilarPageModel::stop() {
    if (m_finder) m_finder->stop();
}

QList<QString> SimilarPageModel::members(const SimilarGroup& g) {
    QList<QString> paths;
    for (const FileItem& m : g.members) paths.append(m.path);
    return paths;
}

QList<QString> SimilarPageModel::others(const SimilarGroup& g) const {
    QList<QString> paths;
    for (const FileItem& m : g.members)
        if (m.id != g.keeper) paths.append(m.path);
    return paths;
}

void SimilarPageModel::selectionTouched() {
    // All rows are refreshed because marks are shared and one path may stand in several groups.
    // The test avoids building indexes for an empty list.
    if (rowCount() > 0) emit dataChanged(index(0), index(rowCount() - 1));
    emit selectionChanged();
}

void SimilarPageModel::mark(const QList<QString>& paths) {
    // Inserts everything before the one signal, so a menu action over many groups refills the bar
    // once. A path already marked stays marked.
    for (const QString& p : paths) m_selection.insert(p);
    selectionTouched();
}

void SimilarPageModel::unmark(const QList<QString>& paths) {
    for (const QString& p : paths) m_selection.remove(p);
    selectionTouched();
}

// Twins are held as ids and marks as paths, so each id is matched to its path through the group's
// members.
void SimilarPageModel::selectPixelTwins() {
    if (!m_finder) return;
    QList<QString> paths;
    for (const SimilarGroup& g : m_finder->groups())
        for (const FileItem& m : g.members)
            if (g.pixelTwins.contains(m.id)) paths.append(m.path);
    mark(paths);
}

void SimilarPageModel::selectMetadataTwins() {
    if (!m_finder) return;
    QList<QString> paths;
    for (const SimilarGroup& g : m_finder->groups()) {
        const QSet<qint64> twins = g.metadataTwins();
        for (const FileItem& m : g.members)
            if (twins.contains(m.id)) paths.append(m.path);
    }
    mark(paths);
}

void SimilarPageModel::selectAllButKeepers() {
    if (!m_finder) return;
    QList<QString> paths;
    for (const SimilarGroup& g : m_finder->groups()) paths.append(others(g));
    mark(paths);
}

void SimilarPageModel::selectWholeGroups() {
    if (!m_finder) return;
    QList<QString> paths;
    for (const SimilarGroup& g : m_finder->groups()) paths.append(members(g));
    mark(paths);
}

void SimilarPageModel::deselectAll() {
    // Also drops marks whose files are in no group any more. The bar's clear request ends here
    // too.
    m_selection.clear();
    selectionTouched();
}

void SimilarPageModel::toggle(const QString& path) {
    // remove returns false when the path was not marked, and that decides for inserting it.
    if (!m_selection.remove(path)) m_selection.insert(path);
    selectionTouched();
}

void SimilarPageModel::toggleOthers(int row) {
    if (row < 0 || row >= rowCount()) return;
    // Asks the same role the row shows, so the action matches the label. With 1 of 3 others
    // marked, the first call marks the other 2 and the next one clears the group.
    if (data(index(row), AllOthersMarkedRole).toBool())
        deselectGroup(row);
    else
        selectOthers(row);
}

void SimilarPageModel::selectOthers(int row) {
    if (row >= 0 && row < rowCount()) mark(others(m_finder->groups()[row]));
}

void SimilarPageModel::selectGroup(int row) {
    if (row >= 0 && row < rowCount()) mark(members(m_finder->groups()[row]));
}

void SimilarPageModel::deselectGroup(int row) {
    if (row >= 0 && row < rowCount()) unmark(members(m_finder->groups()[row]));
}

void SimilarPageModel::keepInstead(int row, const QString& path) {
    if (row >= 0 && row < rowCount()) {
        const SimilarGroup& g = m_finder->groups()[row];
        for (const FileItem& m : g.members) {
            if (m.path != path) continue;
            // The path only finds the member; the finder is told ids. The loop ends here, so g and
            // m are not read again after the finder has changed its keeper.
            m_finder->setKeeper(g.id, m.id);
            break;
        }
    }
    // Runs even when the row or path was not found. Without it the file that now stays would still
    // be marked for the Trash.
    unmark({path});
}

void SimilarPageModel::quickLookGroup(int row, const QString& path) {
    if (!m_state || row < 0 || row >= rowCount()) return;
    m_state->quickLook()->toggle(members(m_finder->groups()[row]), path);
}

void SimilarPageModel::quickLook(const QString& path) {
    if (m_state) m_state->quickLook()->toggle({path});
}

void SimilarPageModel::reveal(const QString& path) {
    Reveal::system().show({path});
}

void SimilarPageModel::compare(int row, const QString& path) {
    if (row < 0 || row >= rowCount()) return;
    const SimilarGroup& g = m_finder->groups()[row];
    const FileItem* keeper = g.keeperFile();
    if (!keeper) return;
    for (const FileItem& m : g.members) {
        // The keeper is passed over, so it is never compared with itself. If no member matches, an
        // open comparison stays as it is.
        if (m.path != path || m.id == g.keeper) continue;
        CompareTarget target;
        target.original = keeper->path;
        target.result = m.path;
        target.isVideo = m.kind == QStringLiteral("video");
        target.originalLabel = QStringLiteral("Stays");
        target.resultLabel = QStringLiteral("This one");
        target.subtitle = difference(g, m, keeper);
        target.savings = false;
        // Holds copies of the paths and texts, so the sheet does not depend on the group remaining
        // as it was.
        m_compare = target;
        emit compareChanged();
        return;
    }
}

void SimilarPageModel::closeCompare() {
    // Closing twice emits nothing the second time.
    if (!m_compare) return;
    m_compare.reset();
    emit compareChanged();
}

QList<FileItem> SimilarPageModel::markedFiles() const {
    QList<FileItem> files;
    if (!m_finder) return files;
    // A file in two groups is listed once, at its first place. markedCount is the length of this
    // list, so it can be smaller than the set of marks.
    QSet<QString> seen;
    for (const SimilarGroup& g : m_finder->groups())
        for (const FileItem& m : g.members)
            if (m_selection.contains(m.path) && !seen.contains(m.path)) {
                seen.insert(m.path);
                files.append(m);
            }
    return files;
}

QString SimilarPageModel::keeperCaption(const MediaMeta& meta) {
    // The date is replaced in a copy, because the metadata belongs to the group and must keep the
    // raw date that difference() compares.
    MediaMeta shown = meta;
    if (meta.captured) {
        // A true point in time is needed here, so EXIF is read as local time, unlike in
        // takenApart, where only the gap matters.
        const QDateTime when = captureTime(*meta.captured, Qt::LocalTime);
        if (when.isValid()) shown.captured = Fmt::dateF(double(when.toSecsSinceEpoch()));
    }
    return shown.summary();
}

QString SimilarPageModel::difference(const SimilarGroup& g, const FileItem& member, const FileItem* keeper) {
    // The order decides which text wins, the closest match first: a twin is named as such before
    // sizes or dates are looked at.
    if (g.pixelTwins.contains(member.id)) return QStringLiteral("Pixel-identical");
    if (g.metadataTwins().contains(member.id)) return QStringLiteral("Same shot, saved again");
    const auto mine = g.meta.constFind(member.id);
    const auto theirs = keeper ? g.meta.constFind(keeper->id) : g.meta.constEnd();
    if (!keeper || mine == g.meta.constEnd() || theirs == g.meta.constEnd())
        return QStringLiteral("Looks alike");
    const qint64 a = pixelsOf(*mine), b = pixelsOf(*theirs);
    // Both sizes must be known. 1920 × 1080 (2073600 pixels) against 4000 × 3000 (12000000) is a
    // smaller version even if the dates differ; an equal or larger member goes on to the dates.
    if (a >= 1 && b >= 1 && a < b) return QStringLiteral("Smaller version");
    if (mine->captured && theirs->captured)
        return *mine->captured == *theirs->captured ? QStringLiteral("Same moment, edited")
                                                    : takenApart(*mine->captured, *theirs->captured);
    return QStringLiteral("Looks alike");
}
