#include "SavingsCardModel.h"

#include <QStringList>
#include <QVariantMap>

#include "Fmt.h"
#include "FreedSpace.h"

void SavingsCardModel::setSummary(std::optional<SavingsSummary> summary) {
    m_summary = std::move(summary);
    emit summaryChanged();
}

QList<SavingsCardModel::Chip> SavingsCardModel::chips(const SavingsSummary& s) {
    QList<Chip> out{{QStringLiteral("Removed"), QStringLiteral("trash"), s.removed},
                    {QStringLiteral("Media shrunk"), QStringLiteral("photo.on.rectangle"), s.shrunkMedia},
                    {QStringLiteral("Documents shrunk"), QStringLiteral("doc"), s.shrunkDocs}};
    if (s.shrunkPhotos > 0)
        out.append({QStringLiteral("Photos shrunk"), QStringLiteral("photo.stack"), s.shrunkPhotos});
    return out;
}

QString SavingsCardModel::caption(const SavingsSummary& s) {
    QStringList parts;
    if (s.firstAt) parts.append(QStringLiteral("since ") + Fmt::day(*s.firstAt));
    if (s.thisMonth.total > 0) parts.append(QStringLiteral("this month +") + Fmt::bytes(s.thisMonth.total));
    return parts.join(QStringLiteral(" · "));
}

QString SavingsCardModel::compactTotal() const {
    return isShown() ? QStringLiteral("Saved ") + Fmt::bytes(m_summary->total) : QString();
}

QString SavingsCardModel::compactDetails() const {
    if (!isShown()) return {};
    QStringList parts{caption(*m_summary)};
    for (const Chip& c : chips(*m_summary))
        if (c.bytes > 0) parts.append(c.title.toLower() + QLatin1Char(' ') + Fmt::bytes(c.bytes));
    parts.removeAll(QString());
    return parts.join(QStringLiteral(" · "));
}

QString SavingsCardModel::compactHelp() const {
    if (!isShown()) return {};
    QStringList parts;
    for (const Chip& c : chips(*m_summary)) parts.append(c.title + QLatin1Char(' ') + Fmt::bytes(c.bytes));
    return QStringLiteral("Space freed by Plenko: ") + parts.join(QStringLiteral(", ")) +
           QStringLiteral(". ") + FreedSpace::linksRule();
}

QString SavingsCardModel::totalText() const {
    return isShown() ? Fmt::bytes(m_summary->total) : QString();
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
