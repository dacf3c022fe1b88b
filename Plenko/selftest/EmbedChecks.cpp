// The meaning-model group: the runner prepared (scope opened to every extension), the model
// against reference vectors when "embedGolden" names a file, the meaning index built and
// searched, then the semantic rules, the photo side and clusters, the vector length and the
// indexing scope (each put back), and a closing check that nothing was deleted. Its own console
// lines begin "EMBED ".
#include <QDateTime>
#include <cstdio>

#include "Blocking.h"
#include "CoreError.h"
#include "Defaults.h"
#include "EmbedRunner.h"
#include "GemmaEmbedEngine.h"
#include "SelfTest.h"
#include "SelfTestText.h"

namespace {

using json = nlohmann::json;

// One row of the embed_pending reply. Just the path is read, because embedSettingChecks only asks
// whether a certain file is waiting.
struct Waiting {
    QString path;
};

void decodeRecord(const json& j, Waiting& out, const JsonDecode::Path& at) {
    JsonDecode::Object o(j, at);
    o.field("path", out.path);
}

// Names in hit order, so a failure text also shows the ranking.
QStringList names(const QList<FileItem>& hits) {
    QStringList out;
    for (const FileItem& f : hits) out.append(f.name);
    return out;
}

// Looks at no more than the first `first` hits; a shorter list is fine, and passing hits.size()
// searches all of it. The full path is compared, so a file with the same name in another folder
// does not count.
bool hasPath(const QList<FileItem>& hits, const QString& path, qsizetype first) {
    for (qsizetype i = 0; i < std::min(first, hits.size()); ++i)
        if (hits[i].path == path) return true;
    return false;
}

// Waits up to 5 s for a pass to start, then up to 600 s for it to end.
QCoro::Task<void> settle(EmbedRunner& runner) {
    // A change of settings may start its pass a little later. Without this first wait, the second
    // could find the runner still idle and return at once. If no pass starts within 5 s the result
    // is ignored, and the second wait ends immediately.
    QCoro::Task<bool> starting = SelfTest::waitFor(5, [&runner] { return runner.busy(); });
    co_await std::move(starting);
    QCoro::Task<bool> ending = SelfTest::waitFor(600, [&runner] { return !runner.busy(); });
    co_await std::move(ending);
}

}  // namespace

// The line goes out as one block of UTF-8 and is flushed, since stdout is usually buffered when it
// is piped and the line could otherwise appear late.
void SelfTest::printEmbed(const QString& line) {
    const QByteArray bytes = (QStringLiteral("EMBED ") + line).toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

// Formats at most `count` hits for logs and failure texts. With "=" and a space as joiners, two
// hits read "a.dmg=0.412 b.txt=0.000"; a hit without a score shows as 0.000.
QString SelfTest::hitsText(const QList<FileItem>& hits, qsizetype count, const QString& between,
                           const QString& separator) {
    QStringList parts;
    for (qsizetype i = 0; i < std::min(count, hits.size()); ++i)
        parts.append(hits[i].name + between + QString::asprintf("%.3f", hits[i].score.value_or(0)));
    return parts.join(separator);
}

// A search that throws becomes an empty result, so the check that needs a hit fails and the group
// goes on. The query is held by value, because the coroutine may be suspended while it is in use.
QCoro::Task<QList<FileItem>> SelfTest::searchOrNothing(EmbedRunner& runner, QString query, qint64 limit) {
    try {
        QCoro::Task<QList<FileItem>> searching =
            runner.search(query, std::nullopt, QStringList(), std::nullopt, std::nullopt, limit);
        QList<FileItem> hits = co_await std::move(searching);
        co_return hits;
    } catch (const std::exception&) {
        co_return QList<FileItem>();
    }
}

// Steps build on each other: the index filled in step 3 is what the search, the rules, the photos
// and the settings checks work with. `g` carries the shared references and the saved settings to
// the later groups, and lives until they have all been awaited.
QCoro::Task<void> SelfTest::embedTests(const Parts& parts, QString root, qint64 fixtureCount) {
    EmbedRunner& runner = parts.embed;
    const QString installer = root + QStringLiteral("/Downloads/Setup-2.0.dmg");
    EmbedGroup g{parts.rules, parts.revision, runner, parts.core, root, installer};

    // 1. The runner: nothing kept out of the index while the group runs.
    g.savedDim = runner.dim();
    // The scope is loaded before its mode and extensions are saved, since the saved pair is what
    // embedSettingChecks puts back at the end.
    QCoro::Task<void> loading = runner.loadScope();
    co_await std::move(loading);
    g.savedMode = runner.scopeMode();
    g.savedExts = runner.scopeExts();
    // "except" with an empty list excludes nothing. The scope stays this wide until
    // embedSettingChecks narrows it.
    QCoro::Task<void> opening = runner.setScope(QStringLiteral("except"), QStringList());
    co_await std::move(opening);

    // 2. Reference vectors.
    const std::optional<QString> golden = parts.defaults.string(QStringLiteral("embedGolden"));
    if (golden) {
        const QString folder = runner.directory(runner.variantID()).value_or(QString());
        const QString file = *golden;
        std::optional<QString> report, error;
        try {
            // The lambda holds its own copies of both strings and does not depend on the locals
            // around it.
            QCoro::Task<QString> checking =
                Blocking::run([folder, file] { return GemmaEmbedEngine::goldenCheck(folder, file); });
            report = co_await std::move(checking);
        } catch (const std::exception& e) {
            error = CoreError::describe(e);
        }
        // A report must exist and contain no "[FAIL]" line. If the comparison throws, there is no
        // report, so the check fails and shows the error text instead.
        check(QStringLiteral("EmbeddingGemma matches the reference vectors"),
              report && !report->contains(QLatin1String("[FAIL]")),
              [&] { return report ? *report : error.value_or(QString()); });
    }

    // 3. The meaning index.
    const qint64 started = QDateTime::currentMSecsSinceEpoch();
    // Unlike settle(), the wait that follows has no phase for a late start, so it relies on busy()
    // being true by the time start() returns.
    runner.start({});
    QCoro::Task<bool> indexing = waitFor(600, [&runner] { return !runner.busy(); });
    co_await std::move(indexing);
    // The figures are refreshed after the pass, so the check judges the finished index and not
    // counts taken on the way.
    QCoro::Task<void> refreshing = runner.refreshStats();
    co_await std::move(refreshing);
    // The measured time includes the refresh of the figures. 2500 ms is printed as 2.5s.
    const double seconds = double(QDateTime::currentMSecsSinceEpoch() - started) / 1000.0;
    const std::optional<EmbedStats> stats = runner.stats();
    // Nothing pending would also be true of an empty index, so at least one entry is required. The
    // signature must equal the runner's current one, so an index left from other settings does not
    // pass. Running into the 600 s limit is noticed here as well, through the entries still
    // pending.
    check(QStringLiteral("meaning index completes"),
          stats && stats->pending == 0 && stats->total >= 1 && stats->sig == runner.signature(), [&] {
              return QStringLiteral("status=") + SelfTestText::embedStatus(runner.status()) +
                     QStringLiteral(" stats=") + SelfTestText::embedStats(stats) + QStringLiteral(" sig=") +
                     runner.signature();
          });
    printEmbed(QString::asprintf("index %.1fs, ", seconds) + SelfTestText::embedStats(stats));

    // 4. Meaning search.
    QCoro::Task<QList<FileItem>> searching = searchOrNothing(runner, QStringLiteral("installer"), 10);
    const QList<FileItem> hits = co_await std::move(searching);
    printEmbed(QStringLiteral("search installer: ") +
               hitsText(hits, 5, QStringLiteral("="), QStringLiteral(" ")));
    // The file's name does not contain the word "installer", so a plain name match would not find
    // it. Ten hits are requested, but only the first three count.
    check(QStringLiteral("meaning search: \"installer\" finds Setup-2.0.dmg in the top 3"),
          hasPath(hits, g.installer, 3),
          [&hits] { return hitsText(hits, 5, QStringLiteral(" "), QStringLiteral(", ")); });

    // 5.-7.
    QCoro::Task<void> rules = semanticRuleChecks(g);
    co_await std::move(rules);
    QCoro::Task<void> photos = embedPhotoChecks(g);
    co_await std::move(photos);
    // Last of the three groups, because it refills the index at another vector length and narrows
    // the scope; the rule and photo checks need the index as built above.
    QCoro::Task<void> settings = embedSettingChecks(g);
    co_await std::move(settings);

    // 8. Nothing deleted.
    const qsizetype now = allFiles(root).size();
    // The comparison is for equality, so a file left behind under the root fails it just as a
    // deleted one does.
    check(QStringLiteral("meaning index deleted nothing"), now == fixtureCount,
          [now, fixtureCount] { return QStringLiteral("%1 vs %2").arg(now).arg(fixtureCount); });
}

// Needs savedDim, savedMode and savedExts filled in by embedTests. Each part changes one setting,
// waits for the runner, checks, and then puts the saved value back.
QCoro::Task<void> SelfTest::embedSettingChecks(EmbedGroup& g) {
    EmbedRunner& runner = g.runner;

    // A new vector length rebuilds the whole index under a new signature.
    const int length = g.savedDim == 256 ? 512 : 256;
    // The new length must differ from the current one, or there would be nothing to rebuild: 256
    // becomes 512, and any other length, 512 or 768 for example, becomes 256.
    runner.setDimension(length);
    QCoro::Task<void> rebuilding = settle(runner);
    co_await std::move(rebuilding);
    QCoro::Task<void> refreshing = runner.refreshStats();
    co_await std::move(refreshing);
    QCoro::Task<QList<FileItem>> topTask = searchOrNothing(runner, QStringLiteral("installer"), 3);
    const QList<FileItem> top = co_await std::move(topTask);
    const std::optional<EmbedStats> stats = runner.stats();
    // The bars on both sides make this match a whole field of the signature; a bare 256 would also
    // be found inside a longer number such as 1256.
    const QString between = QStringLiteral("|%1|").arg(length);
    // The signature shows that the new length took effect, the counts show that the index was
    // filled again, and the search shows that the new vectors are usable.
    check(QStringLiteral("vector size change resets and refills the index"),
          stats && stats->sig && stats->sig->contains(between) && stats->total >= 1 && stats->pending == 0 &&
              hasPath(top, g.installer, 3),
          [&] {
              return QStringLiteral("stats=") + SelfTestText::embedStats(stats) + QStringLiteral(" top=") +
                     SelfTestText::list(names(top));
          });
    // Going back to the saved length means another pass over the index. It is awaited here so that
    // the scope check starts on a settled index of the usual length.
    runner.setDimension(g.savedDim);
    QCoro::Task<void> restoring = settle(runner);
    co_await std::move(restoring);

    // The offered extension groups index the disk image and keep a .bin out.
    QStringList every;
    for (const EmbedRunner::ScopeGroup& group : runner.scopeGroups()) every += group.exts;
    // From here on only extensions from the offered groups are in scope, in contrast to the wide
    // scope set at the start of embedTests.
    QCoro::Task<void> narrowing = runner.setScope(QStringLiteral("only"), every);
    co_await std::move(narrowing);
    // The high limit keeps the reply from being cut off before keep.bin could appear in it.
    json request = {{"op", "embed_pending"}, {"limit", 100000}, {"modalities", {0, 1, 2}}};
    QCoro::Task<std::optional<QList<Waiting>>> waitingTask = ask<QList<Waiting>>(g.core, std::move(request));
    const QList<Waiting> waiting = (co_await std::move(waitingTask)).value_or(QList<Waiting>());
    QCoro::Task<QList<FileItem>> hitsTask = searchOrNothing(runner, QStringLiteral("installer"), 10);
    const QList<FileItem> hits = co_await std::move(hitsTask);
    const QString keep = g.root + QStringLiteral("/recent/keep.bin");
    // Passing the full size as the limit accepts the disk image anywhere among the ten hits. This
    // check is about being indexed, not about rank.
    const bool dmgIndexed = hasPath(hits, g.installer, hits.size());
    const bool binWaiting =
        std::any_of(waiting.cbegin(), waiting.cend(), [&keep](const Waiting& w) { return w.path == keep; });
    // With no groups offered, the scope above would have been built from an empty list and would
    // say nothing about the defaults, so the check also requires at least one group.
    const qsizetype groups = runner.scopeGroups().size();
    check(QStringLiteral("default scope indexes the disk image and leaves a .bin out"),
          groups > 0 && dmgIndexed && !binWaiting, [&] {
              const auto flag = [](bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); };
              return QStringLiteral("groups=%1 waiting=%2 dmgIndexed=%3 binWaiting=%4")
                  .arg(groups)
                  .arg(waiting.size())
                  .arg(flag(dmgIndexed), flag(binWaiting));
          });
    // The saved scope may bring a pass of its own, so the function returns only after the runner
    // has settled and embedTests does not continue in the middle of it.
    QCoro::Task<void> putBack = runner.setScope(g.savedMode, g.savedExts);
    co_await std::move(putBack);
    QCoro::Task<void> settling = settle(runner);
    co_await std::move(settling);
}
