// After the shrink phase: a photo-analysis pass must cover every photo of the index; its
// statistics go to the vision group; then the per-file caches and the purge of the similar-photo
// cache (the analyses stay).
#include <QFileInfo>

#include "SelfTest.h"
#include "SelfTestText.h"
#include "VisualAnalyzer.h"

namespace {

using json = nlohmann::json;

// The decoded answer to "vision_stats". The counts start at zero, and a request that yields no
// answer is told apart by the empty optional around the record.
struct VStats {
    qint64 total = 0;
    qint64 analyzed = 0;
    qint64 read = 0;
};

struct CEntry {
    qint64 rows = 0;
};

struct CStats {
    CEntry media;
    CEntry vision;
};

void decodeRecord(const json& j, VStats& out, const JsonDecode::Path& at) {
    JsonDecode::Object o(j, at);
    o.field("total", out.total);
    o.field("analyzed", out.analyzed);
    o.field("read", out.read);
}

void decodeRecord(const json& j, CEntry& out, const JsonDecode::Path& at) {
    JsonDecode::Object o(j, at);
    o.field("rows", out.rows);
}

void decodeRecord(const json& j, CStats& out, const JsonDecode::Path& at) {
    JsonDecode::Object o(j, at);
    o.field("media", out.media);
    o.field("vision", out.vision);
}

// Asked once before and once after the purge, so the two answers can be compared. The result is
// empty when the request yields no record.
QCoro::Task<std::optional<CStats>> cacheStats(Core& core) {
    json request = {{"op", "cache_stats"}};
    QCoro::Task<std::optional<CStats>> asked = SelfTest::ask<CStats>(core, std::move(request));
    const std::optional<CStats> stats = co_await std::move(asked);
    co_return stats;
}

}  // namespace

QCoro::Task<void> SelfTest::analysisChecks(Scenario& s) {
    VisualAnalyzer& visual = s.parts.visual;
    visual.start();
    // The outcome of the wait is not looked at here. A pass that is still unfinished when the
    // limit is reached shows in the next check, as fewer photos analyzed than the total.
    QCoro::Task<bool> looking = waitFor(180, [&visual] { return !visual.looking(); });
    co_await std::move(looking);
    json statsRequest = {{"op", "vision_stats"}};
    QCoro::Task<std::optional<VStats>> statsTask = ask<VStats>(s.core, std::move(statsRequest));
    const std::optional<VStats> stats = co_await std::move(statsTask);
    // Demanding a total above zero matters because an empty index would pass the comparison with 0
    // == 0.
    check(QStringLiteral("Photos looked at"), stats && stats->total > 0 && stats->analyzed == stats->total,
          [&stats] {
              if (!stats) return QStringLiteral("nil");
              return SelfTestText::record(QStringLiteral("VStats"),
                                          {{QStringLiteral("total"), QString::number(stats->total)},
                                           {QStringLiteral("analyzed"), QString::number(stats->analyzed)},
                                           {QStringLiteral("read"), QString::number(stats->read)}});
          });

    // Stays empty when the statistics did not arrive, so the vision group is still run and can
    // tell that case from real zeros.
    std::optional<std::pair<qint64, qint64>> counts;
    if (stats) counts = std::make_pair(stats->total, stats->read);
    QCoro::Task<void> vision = visionTests(s.parts, s.root, counts, QFileInfo(s.root).path());
    co_await std::move(vision);

    QCoro::Task<std::optional<CStats>> cachedTask = cacheStats(s.core);
    const std::optional<CStats> cached = co_await std::move(cachedTask);
    // Both caches must hold rows at this point, or the check after the purge would prove nothing.
    // In the message, -1 stands for no answer.
    check(QStringLiteral("Similar-photo fingerprints cached"),
          cached && cached->media.rows > 0 && cached->vision.rows > 0,
          [&cached] { return QStringLiteral("media=%1").arg(cached ? cached->media.rows : -1); });

    json purge = {{"op", "cache_purge"}, {"what", "media"}};
    try {
        QCoro::Task<void> purging = s.core.run(std::move(purge));
        // A purge that throws does not end the run; rows left in the media cache make the check
        // below fail instead.
        co_await std::move(purging);
    } catch (const std::exception&) {
    }
    QCoro::Task<std::optional<CStats>> purgedTask = cacheStats(s.core);
    const std::optional<CStats> purged = co_await std::move(purgedTask);
    // The vision rows must survive, which shows that the purge of "media" removed nothing more
    // than it was asked to.
    check(QStringLiteral("Cache purge clears it"),
          purged && purged->media.rows == 0 && purged->vision.rows > 0);
}
