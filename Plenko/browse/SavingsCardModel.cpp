/*
 * Words one stored savings summary for display, working each text out afresh at every call. The
 * public getters first ask isShown, which also makes it valid to dereference m_summary, then pass
 * the summary to the static helpers. Those choose between two readings through freedAny: the
 * totals less the Trash part when that leaves something, else the Trash part itself. The title,
 * total, chips and caption follow that one choice, so they speak of the same kind of figure.
 */
#include "SavingsCardModel.h"

#include <QLocale>
#include <QStringList>
#include <QVariantMap>

#include "Fmt.h"
#include "FreedSpace.h"

namespace {

const QString kEmptied = QStringLiteral("Space only comes back once the Trash is emptied.");

// The figures of `part` less what is still in the Trash.
SavingsSummary::InTrash freedOf(qint64 total, qint64 removed, qint64 media, qint64 docs, qint64 photos,
                                const std::optional<SavingsSummary::InTrash>& held) {
    // Without a Trash part, zeros are subtracted and the figures pass unchanged.
    const SavingsSummary::InTrash h = held.value_or(SavingsSummary::InTrash{});
    // Filled by position, so the order must stay that of InTrash's own fields. 10 GB in total with
    // 4 GB held gives 6 GB.
    return {total - h.total, removed - h.removed, media - h.shrunkMedia, docs - h.shrunkDocs,
            photos - h.shrunkPhotos};
}

SavingsSummary::InTrash freedOf(const SavingsSummary& s) {
    return freedOf(s.total, s.removed, s.shrunkMedia, s.shrunkDocs, s.shrunkPhotos, s.inTrash);
}

qint64 heldOf(const SavingsSummary& s) {
    return s.inTrash ? s.inTrash->total : 0;
}

}  // namespace

void SavingsCardModel::setSummary(std::optional<SavingsSummary> summary) {
    // Stored before the signal, so that whoever reads the texts in response gets the new ones. An
    // equal summary signals too.
    m_summary = std::move(summary);
    emit summaryChanged();
}

bool SavingsCardModel::freedAny(const SavingsSummary& s) {
    // 5 GB saved with all 5 GB still in the Trash leaves 0, which counts as nothing freed.
    return freedOf(s).total > 0;
}

SavingsSummary::InTrash SavingsCardModel::figures(const SavingsSummary& s) {
    if (freedAny(s)) return freedOf(s);
    return s.inTrash.value_or(SavingsSummary::InTrash{});
}

QList<SavingsCardModel::Chip> SavingsCardModel::chips(const SavingsSummary& s) {
    const SavingsSummary::InTrash f = figures(s);
    QList<Chip> out{{QStringLiteral("Removed"), QStringLiteral("trash"), f.removed},
                    {QStringLiteral("Media shrunk"), QStringLiteral("photo.on.rectangle"), f.shrunkMedia},
                    {QStringLiteral("Documents shrunk"), QStringLiteral("doc"), f.shrunkDocs}};
    if (s.shrunkPhotos > 0)
        out.append({QStringLiteral("Photos shrunk"), QStringLiteral("photo.stack"), f.shrunkPhotos});
    return out;
}

QString SavingsCardModel::caption(const SavingsSummary& s) {
    QStringList parts;
    if (s.firstAt) parts.append(QStringLiteral("since ") + Fmt::day(*s.firstAt));
    // This month's figure in the same sense as the total: freed, or moved to the Trash.
    const SavingsSummary::Part& m = s.thisMonth;
    // The choice is made on the whole summary, not on the month. With 10 GB in total, 4 GB of it
    // in the Trash, and a month of 3 GB that is all in the Trash, the month comes to 0 and is left
    // out below.
    const qint64 month =
        freedAny(s)
            ? freedOf(m.total, m.removed, m.shrunkMedia, m.shrunkDocs, m.shrunkPhotos, m.inTrash).total
            : (m.inTrash ? m.inTrash->total : 0);
    if (month > 0) parts.append(QStringLiteral("this month +") + Fmt::bytes(month));
    return parts.join(QStringLiteral(" · "));
}

QString SavingsCardModel::titleText() const {
    if (!isShown()) return {};
    return freedAny(*m_summary) ? QStringLiteral("Saved by Plenko")
                                : QStringLiteral("Moved to Trash by Plenko");
}

QString SavingsCardModel::trashNote() const {
    if (!isShown()) return {};
    const qint64 held = heldOf(*m_summary);
    // Reached only once something was freed: otherwise the held size is at least the total, which
    // isShown found above zero.
    if (held <= 0) return {};
    // The held size is named only beside a freed total; while nothing was freed it is itself the
    // total shown.
    QString note = !freedAny(*m_summary) ? kEmptied
                                         : QStringLiteral("Also ") + Fmt::bytes(held) +
                                               QStringLiteral(" in the Trash. ") + kEmptied;
    // What a disk that did not answer holds counts as still in the Trash: it may be emptied already.
    if (const QStringList silent = m_summary->notAnswering.value_or(QStringList()); !silent.isEmpty())
        note += QLatin1Char(' ') + QLocale().createSeparatedList(silent) +
                (silent.size() == 1 ? QStringLiteral(" does not answer, so its Trash is counted as it was.")
                                    : QStringLiteral(" do not answer, so their Trash is counted as it was."));
    return note;
}

QString SavingsCardModel::compactTotal() const {
    if (!isShown()) return {};
    return (freedAny(*m_summary) ? QStringLiteral("Saved ") : QStringLiteral("Moved to Trash ")) +
           Fmt::bytes(figures(*m_summary).total);
}

QString SavingsCardModel::compactDetails() const {
    if (!isShown()) return {};
    QStringList parts{caption(*m_summary)};
    for (const Chip& c : chips(*m_summary))
        if (c.bytes > 0) parts.append(c.title.toLower() + QLatin1Char(' ') + Fmt::bytes(c.bytes));
    if (freedAny(*m_summary) && heldOf(*m_summary) > 0)
        parts.append(Fmt::bytes(heldOf(*m_summary)) + QStringLiteral(" more in the Trash"));
    // The caption can be empty and would leave a separator at the front. A null QString equals an
    // empty one, so this drops it.
    parts.removeAll(QString());
    return parts.join(QStringLiteral(" · "));
}

QString SavingsCardModel::compactHelp() const {
    if (!isShown()) return {};
    QStringList parts;
    // Chips at zero stay in, unlike in compactDetails.
    for (const Chip& c : chips(*m_summary)) parts.append(c.title + QLatin1Char(' ') + Fmt::bytes(c.bytes));
    const bool freed = freedAny(*m_summary);
    QString text = (freed ? QStringLiteral("Space freed by Plenko: ")
                          : QStringLiteral("Moved to the Trash by Plenko: ")) +
                   parts.join(QStringLiteral(", ")) + QStringLiteral(". ");
    // The space is added with the note, so that without one the closing rule follows a single
    // space.
    if (const QString note = trashNote(); !note.isEmpty()) text += note + QLatin1Char(' ');
    return text + FreedSpace::linksRule();
}

QString SavingsCardModel::totalText() const {
    return isShown() ? Fmt::bytes(figures(*m_summary).total) : QString();
}

QString SavingsCardModel::captionText() const {
    return isShown() ? caption(*m_summary) : QString();
}

QVariantList SavingsCardModel::chipList() const {
    QVariantList out;
    if (!isShown()) return out;
    for (const Chip& c : chips(*m_summary))
        out.append(QVariantMap{{QStringLiteral("title"), c.title},
                               {QStringLiteral("icon"), c.icon},
                               {QStringLiteral("sizeText"), Fmt::bytes(c.bytes)}});
    return out;
}
