/*
 * Turns the model's tallies and scores into short English sentences. A pile's sentence follows
 * from its verdict and three counts; a single proposal's sentence weighs the model's opinion
 * against the verdict, then appends the first reason its scores support. Having nothing to say is
 * an absent value, not an empty text.
 */
#include "IlvoVoice.h"

#include <QLocale>

namespace IlvoVoice {
namespace {

QString num(qint64 n) {
    return QLocale().toString(n);
}

QString notSure(qint64 total) {
    return QLatin1String("Ilvo isn't sure about ") +
           (total == 1 ? QLatin1String("this one") : QLatin1String("these"));
}

}  // namespace

std::optional<QString> summary(const Pile& pile) {
    const qint64 r = pile.ilvoRemove, k = pile.ilvoKeep, u = pile.ilvoUnsure;
    const qint64 t = r + k + u;
    // No judged file means no view, which differs from being unsure. From here on t is at least 1.
    if (t < 1) return std::nullopt;
    if (pile.verdict == QLatin1String("trash")) {
        // One dissent outweighs all agreement: r = 9 and k = 1 give "Ilvo would keep 1 of these".
        if (k >= 1) return QLatin1String("Ilvo would keep ") + num(k) + QLatin1String(" of these");
        if (r == t)
            return r == 1 ? QStringLiteral("Ilvo agrees") : QLatin1String("Ilvo agrees on all ") + num(r);
        if (r < 1) return notSure(t);
        return QLatin1String("Ilvo agrees on ") + num(r) + QLatin1String(" of ") + num(t) +
               QLatin1String(", unsure about the rest");
    }
    // Outside "trash" a wish to delete is the dissent, so it is tested first: r = 2 and k = 5 give
    // "Ilvo would delete 2 of these".
    if (r >= 1) return QLatin1String("Ilvo would delete ") + num(r) + QLatin1String(" of these");
    if (k == t)
        return QLatin1String("Ilvo would keep ") +
               (k == 1 ? QLatin1String("it") : QLatin1String("all of them"));
    if (k < 1) return notSure(t);
    return QLatin1String("Ilvo would keep ") + num(k) + QLatin1String(" of these");
}

std::optional<QString> opinion(const Candidate& c) {
    if (!c.ilvoOpinion) return std::nullopt;
    const QString& verdict = c.verdict;
    const QString& said = *c.ilvoOpinion;
    QString sentence = QStringLiteral("Ilvo isn't sure");
    // An unfamiliar verdict, like an opinion other than "remove" or "keep", leaves the unsure
    // sentence standing.
    const bool known = verdict == QLatin1String("trash") || verdict == QLatin1String("review") ||
                       verdict == QLatin1String("keep");
    if (known && said == QLatin1String("remove")) {
        sentence = QStringLiteral("Ilvo would delete this");
    } else if (known && said == QLatin1String("keep")) {
        sentence = verdict == QLatin1String("keep") ? QStringLiteral("Ilvo agrees")
                                                    : QStringLiteral("Ilvo would keep this");
    }
    if (auto why = reason(c)) return sentence + QLatin1String(". ") + *why;
    return sentence;
}

std::optional<QString> reason(const Candidate& c) {
    // Tested before `ilvo`, so a candidate without those scores can still get this reason.
    if (c.memory && *c.memory >= 0.6) return QStringLiteral("It looks personal.");
    if (!c.ilvo) return std::nullopt;
    // Order decides: recreatable 0.7 with importance 1.8 gives "Easy to get again."; importance
    // counts only when recreatable lies between 0.3 and 0.65.
    if (c.ilvo->recreatable >= 0.65) return QStringLiteral("Easy to get again.");
    if (c.ilvo->recreatable <= 0.3) return QStringLiteral("Hard to replace.");
    if (c.ilvo->importance >= 1.6) return QStringLiteral("It looks important.");
    return std::nullopt;
}

QStringList ruleReasons(const Candidate& c) {
    QStringList out;
    for (const QString& r : c.reasons) {
        if (!r.startsWith(QLatin1String("Ilvo:"))) out.append(r);
    }
    return out;
}

}  // namespace IlvoVoice
