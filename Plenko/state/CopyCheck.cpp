/*
 * Finds which copies would remain after a trash request, compares a file's bytes with them and
 * words the result for copies that did not go. The core's list only names candidates; the
 * comparison reads the files themselves.
 */
#include "CopyCheck.h"

#include <exception>
#include <nlohmann/json.hpp>

#include "Candidate.h"
#include "Core.h"
#include "Fmt.h"
#include "SameBytes.h"
#include "TrashActions.h"

namespace CopyCheck {

QCoro::Task<std::optional<QHash<QString, QStringList>>> staying(Core* core, TrashRequest request) {
    QHash<QString, QStringList> out;
    if (request.copies.isEmpty()) co_return out;
    QStringList listed;
    for (const TrashItem& i : request.items) listed.append(i.path);
    nlohmann::json ask = {{"op", "copies_of"},
                          {"paths", QStringList(request.copies.begin(), request.copies.end())}};
    CopiesOf reply;
    try {
        reply = co_await core->query<CopiesOf>(std::move(ask));
    } catch (const std::exception&) {
        // No answer differs from an empty map, which means that the request has no copies to
        // check.
        co_return std::nullopt;
    }
    const auto goes = TrashActions::leftWith(listed);
    // Each requested path gets an entry first, so one the core leaves out still maps to an empty
    // list, and the loop below can skip paths that were not asked for.
    for (const QString& path : request.copies) out.insert(path, {});
    for (const CopiesOf::Entry& e : reply.copies) {
        if (!out.contains(e.path)) continue;
        QStringList& kept = out[e.path];
        for (const QString& other : e.others)
            if (!goes(other)) kept.append(other);
    }
    co_return out;
}

bool confirmed(const QString& path, const QStringList& staying) {
    // With an empty list there is nothing to match, so the copy is not confirmed.
    return !SameBytes::firstSame(path, staying).isEmpty();
}

QString stayedNote(qsizetype changed, qsizetype unchecked) {
    QStringList parts;
    if (changed > 0)
        parts.append(Fmt::count(changed, QStringLiteral("copy"), QStringLiteral("copies")) +
                     (changed == 1 ? QStringLiteral(" changed since it was compared and stayed")
                                   : QStringLiteral(" changed since they were compared and stayed")));
    if (unchecked > 0)
        parts.append(Fmt::count(unchecked, QStringLiteral("copy"), QStringLiteral("copies")) +
                     QStringLiteral(" stayed: no copy that stays could be compared with ") +
                     (unchecked == 1 ? QStringLiteral("it") : QStringLiteral("them")));
    return parts.join(QStringLiteral(". "));
}

}  // namespace CopyCheck
