// Rules that match files by meaning: the preview, a protect rule that keeps the fixture's old
// installer out of the Trash suggestions and leaves an unrelated script alone, the listing with
// mode and strictness, and the installer's old verdict once the rule is gone. Only the rules
// this step added are deleted: a user's own rule with the same description stays.
#include <QSet>
#include <algorithm>

#include "CoreError.h"
#include "IndexRevision.h"
#include "Rule.h"
#include "RulePreview.h"
#include "SelfTest.h"
#include "SelfTestText.h"

namespace {

using json = nlohmann::json;

// Used to preview and add the rule, and again by ours() to find it in the listing, so all three
// must share this one text.
const QString kDescription = QStringLiteral("disk images for installing apps");
// The listing check compares the stored threshold with this value by ==, so it must come back as
// exactly the same double.
constexpr double kStrictness = 0.3;

// Reads the verdicts of all files anew on each call, so a result taken before a rule change can be
// compared with one taken after it. A path without a verdict gives nullopt. The candidate is
// copied out because the map dies with the coroutine.
QCoro::Task<std::optional<Candidate>> candidateOf(Core& core, QString path) {
    QCoro::Task<QHash<QString, Candidate>> reading = SelfTest::verdicts(core);
    const QHash<QString, Candidate> all = co_await std::move(reading);
    const auto it = all.constFind(path);
    co_return it == all.constEnd() ? std::nullopt : std::optional<Candidate>(*it);
}

// An absent answer becomes an empty list; the listing check then fails, because any_of over
// nothing is false.
QCoro::Task<QList<Rule>> rulesOf(Core& core) {
    json request = {{"op", "rules"}};
    QCoro::Task<std::optional<QList<Rule>>> asked = SelfTest::ask<QList<Rule>>(core, std::move(request));
    const std::optional<QList<Rule>> rules = co_await std::move(asked);
    co_return rules.value_or(QList<Rule>());
}

// Matches on mode and description only. A rule that was there before with the same description
// matches too, which is why the deleting loop also looks at the ids.
bool ours(const Rule& r) {
    return r.mode == QLatin1String("semantic") && r.pattern == kDescription;
}

QString beforeAfter(const std::optional<Candidate>& before, const std::optional<Candidate>& after) {
    return QStringLiteral("before ") + SelfTest::describe(before) + QStringLiteral("; after ") +
           SelfTest::describe(after);
}

}  // namespace

// The order matters: both verdicts are read before the rule exists, the add comes next, then the
// verdicts and the listing while it is in force, and last the delete and a final verdict to
// compare with the first.
QCoro::Task<void> SelfTest::semanticRuleChecks(EmbedGroup& g) {
    Core& core = g.core;
    const QString script = g.root + QStringLiteral("/proj/node_modules/pkg/big.js");
    QCoro::Task<std::optional<Candidate>> installerTask = candidateOf(core, g.installer);
    const std::optional<Candidate> installerBefore = co_await std::move(installerTask);
    QCoro::Task<std::optional<Candidate>> scriptTask = candidateOf(core, script);
    const std::optional<Candidate> scriptBefore = co_await std::move(scriptTask);

    // The preview.
    std::optional<RulePreview> preview;
    // A preview that throws leaves the optional empty: the check below fails with count=-1 and the
    // remaining steps still run.
    try {
        QCoro::Task<RulePreview> previewing = g.rules.previewSemantic(kDescription, kStrictness);
        preview = co_await std::move(previewing);
    } catch (const std::exception&) {
    }
    printEmbed(
        QStringLiteral("preview ") + kDescription + QStringLiteral(": ") +
        QString::number(preview ? preview->count : -1) + QStringLiteral(" files, ") +
        (preview ? hitsText(preview->sample, preview->sample.size(), QStringLiteral("="), QStringLiteral(" "))
                 : QString()));
    // Looks for the path in the sample, not in the count, so a file that is counted but not
    // sampled is not found.
    const auto sampled = [&preview](const QString& path) {
        return preview && std::any_of(preview->sample.cbegin(), preview->sample.cend(),
                                      [&path](const FileItem& f) { return f.path == path; });
    };
    // A present preview is required first, because !sampled(script) would also hold with no
    // preview at all. The details give each sampled name with its score to three decimals, 0.000
    // where it has none.
    check(QStringLiteral("semantic rule preview matches the installer and not the script"),
          preview && sampled(g.installer) && !sampled(script), [&] {
              QStringList items;
              if (preview)
                  for (const FileItem& f : preview->sample)
                      items.append(f.name + QString::asprintf(" %.3f", f.score.value_or(0)));
              return QStringLiteral("count=%1 sample=").arg(preview ? preview->count : -1) +
                     SelfTestText::list(items);
          });

    // The protect rule: the ids listed before the add are never deleted.
    QCoro::Task<QList<Rule>> knownTask = rulesOf(core);
    // Must be read before addSemantic; afterwards the new rule's id would be in the set and the
    // deleting loop would skip it.
    const QList<Rule> known = co_await std::move(knownTask);
    QSet<qint64> existing;
    for (const Rule& r : known) existing.insert(r.id);
    std::optional<QString> addError;
    try {
        // An error here is kept as text instead of ending the step, so the failure is reported
        // under the check's name and the listing and deletion still run.
        QCoro::Task<void> adding = g.rules.addSemantic(QStringLiteral("protect"), kDescription, kStrictness);
        co_await std::move(adding);
    } catch (const std::exception& e) {
        addError = CoreError::describe(e);
    }
    if (addError) {
        check(QStringLiteral("semantic protect rule keeps the installer"), false,
              [&addError] { return *addError; });
    } else {
        QCoro::Task<std::optional<Candidate>> afterTask = candidateOf(core, g.installer);
        const std::optional<Candidate> installerAfter = co_await std::move(afterTask);
        // Both the "keep" verdict and the protected flag are required, so a file kept for some
        // other reason does not pass.
        check(
            QStringLiteral("semantic protect rule keeps the installer"),
            installerAfter && installerAfter->verdict == QLatin1String("keep") && installerAfter->isProtected,
            [&] { return beforeAfter(installerBefore, installerAfter); });
        QCoro::Task<std::optional<Candidate>> scriptAfterTask = candidateOf(core, script);
        const std::optional<Candidate> scriptAfter = co_await std::move(scriptAfterTask);
        // The script has to be "trash" before and after. Equal verdicts alone would also accept a
        // script that was never suggested, and then the check would say nothing about the rule.
        check(QStringLiteral("semantic protect rule leaves an unrelated file alone"),
              scriptBefore && scriptAfter && !scriptAfter->isProtected &&
                  scriptBefore->verdict == scriptAfter->verdict &&
                  scriptBefore->verdict == QLatin1String("trash"),
              [&] { return beforeAfter(scriptBefore, scriptAfter); });
    }

    // The listing.
    QCoro::Task<QList<Rule>> listTask = rulesOf(core);
    // Read while the rule still exists. The same list feeds the check and the deleting loop, so a
    // rule missing from it is not deleted.
    const QList<Rule> listed = co_await std::move(listTask);
    check(QStringLiteral("semantic rule listed with its mode and strictness"),
          std::any_of(listed.cbegin(), listed.cend(),
                      [](const Rule& r) { return ours(r) && r.threshold == kStrictness; }),
          [&listed] {
              QStringList items;
              for (const Rule& r : listed)
                  items.append(r.pattern + QLatin1Char(' ') + r.mode.value_or(QStringLiteral("-")));
              return SelfTestText::list(items);
          });

    // Deleting what this step added.
    for (const Rule& r : listed) {
        // Both tests are needed: ours() skips rules with another description or mode, and the id
        // set skips those listed before the add. With known ids 4 and 7, a matching rule 7 stays
        // and a matching rule 8 goes.
        if (!ours(r) || existing.contains(r.id)) continue;
        json request = {{"op", "rule_delete"}, {"id", r.id}};
        // A delete that throws does not stop the loop; if the rule stays in force, the verdict
        // check below shows it.
        try {
            QCoro::Task<void> deleting = core.run(std::move(request));
            co_await std::move(deleting);
        } catch (const std::exception&) {
        }
    }
    // The deletes went straight to core.run and not through g.rules, so the revision is raised
    // here by hand, before the verdict is read again.
    g.revision.raise();
    QCoro::Task<std::optional<Candidate>> restoredTask = candidateOf(core, g.installer);
    const std::optional<Candidate> restored = co_await std::move(restoredTask);
    // Comparing with the first verdict is not enough: "keep" both times would match too, so the
    // verdict must also be "trash".
    check(QStringLiteral("deleting the semantic rule restores the verdict"),
          installerBefore && restored && installerBefore->verdict == restored->verdict &&
              installerBefore->verdict == QLatin1String("trash"),
          [&] { return beforeAfter(installerBefore, restored); });
}
