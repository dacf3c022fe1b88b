// The image side of the meaning model and the index's clusters: a drawn phone screenshot scores
// as utility, the two fixture photos sit nearer their own descriptions, the photo search ranks
// them that way, and the clusters are named and sized. The photo part needs the vision tower
// chosen and installed.
// libvips first: its glib headers have members named like Qt's keywords.
#include <array>
#include <charconv>
#include <vips/vips8>

#include "Blocking.h"
#include "CoreError.h"
#include "EmbedRunner.h"
#include "GemmaImageEmbedder.h"
#include "SelfTest.h"
#include "SelfTestText.h"
#include "VipsBridge.h"
#include "VipsPicture.h"
#include "VisualAnalyzer.h"

namespace {

// This text belongs to p1.jpg and the next one to p2.jpg. Both serve twice, as text vectors
// compared with the photos directly and as queries for the photo search, so rewording one affects
// both checks.
const QString kSunset = QStringLiteral("an orange sunset with the sun low in the sky");
const QString kGrid = QStringLiteral("a grid of colored squares");

// The dot product equals the cosine only for vectors of length 1, which the "photo cos" log line
// takes for granted. Stopping at the shorter vector keeps the loop within bounds if the sizes
// differ.
float dot(const std::vector<float>& a, const std::vector<float>& b) {
    float sum = 0;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) sum += a[i] * b[i];
    return sum;
}

// The shortest text that reads back as the same float.
QString floatText(float v) {
    // 32 characters are more than the shortest form of any float needs. to_chars writes no
    // terminating zero, so the length comes from the end pointer it returns.
    std::array<char, 32> buffer{};
    const auto end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), v).ptr;
    return QString::fromLatin1(buffer.data(), int(end - buffer.data()));
}

// A name that is not found gets the position after the last hit. Ranks can then be compared
// without a special case: among 5 hits an absent photo counts as 5, behind any that is present. If
// both are absent they are equal, and neither is ahead.
qsizetype position(const QList<FileItem>& hits, const QString& name) {
    for (qsizetype i = 0; i < hits.size(); ++i)
        if (hits[i].name == name) return i;
    return hits.size();
}

bool named(const QList<FileItem>& hits, const QString& name) {
    return position(hits, name) < hits.size();
}

// Asks for up to 20 photos. An exception yields an empty list, in the same way as searchOrNothing
// does for files.
QCoro::Task<QList<FileItem>> photoSearch(EmbedRunner& runner, QString text) {
    try {
        QCoro::Task<QList<FileItem>> searching = runner.searchPhotos(text, 20);
        QList<FileItem> hits = co_await std::move(searching);
        co_return hits;
    } catch (const std::exception&) {
        co_return QList<FileItem>();
    }
}

// The picture's vector through the embedder, or none when it cannot be decoded or embedded.
QCoro::Task<std::optional<std::vector<float>>> photoVector(std::shared_ptr<GemmaImageEmbedder> embedder,
                                                           QString path) {
    try {
        // Decoding and embedding happen in one job, which holds its own reference to the embedder
        // and a copy of the path, so both last until the job has finished.
        QCoro::Task<std::vector<float>> embedding = Blocking::run([embedder, path] {
            const std::optional<vips::VImage> picture = VipsPicture::decode(path, 1024);
            // Throwing here sends an undecodable picture down the same route as a failed
            // embedding: the handler below turns either into an empty result.
            if (!picture) throw CoreError(QStringLiteral("couldn't read ") + path);
            return embedder->embed(*picture);
        });
        std::vector<float> v = co_await std::move(embedding);
        co_return v;
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
}

// The description is embedded with the query prompt, as text that is looking for a match. Failure
// gives an empty result, which ends the chain of steps in embedPhotoChecks.
QCoro::Task<std::optional<std::vector<float>>> textVector(EmbedRunner& runner, QString text) {
    try {
        QCoro::Task<std::vector<float>> embedding = runner.vector(text, EmbedPrompt::query);
        std::vector<float> v = co_await std::move(embedding);
        co_return v;
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
}

}  // namespace

// The direct vector checks and the photo search run only with the vision tower; the clusters at
// the end are checked either way. Everything reads the index that embedTests has already built.
QCoro::Task<void> SelfTest::embedPhotoChecks(EmbedGroup& g) {
    EmbedRunner& runner = g.runner;
    // Both flags are needed: a tower can be chosen without being installed, or installed without
    // being chosen.
    const bool vision =
        runner.towers().testFlag(GemmaTower::vision) && runner.installedTowers().testFlag(GemmaTower::vision);
    if (vision) {
        QCoro::Task<std::shared_ptr<GemmaImageEmbedder>> lending = runner.acquireImageEmbedder();
        // The embedder is on loan and is returned through unlease() further down. If none is
        // handed out, the direct checks are passed over and the photo search still runs.
        const std::shared_ptr<GemmaImageEmbedder> embedder = co_await std::move(lending);
        if (embedder) {
            // The screenshot, as drawn.
            if (const std::optional<QImage> shot = screenshotImage()) {
                // The job gets its own QImage. Copying is cheap, because QImage shares its pixel
                // data until one side changes it.
                const QImage picture = *shot;
                std::optional<std::vector<float>> v;
                try {
                    QCoro::Task<std::vector<float>> embedding = Blocking::run([embedder, picture] {
                        // The handle is tested first and then given to a VImage, which by default
                        // takes over the reference, so it must not be released here a second time.
                        VipsImageHandle* handle = VipsBridge::fromQImage(picture);
                        if (!handle) throw CoreError(QStringLiteral("no picture"));
                        return embedder->embed(vips::VImage(handle));
                    });
                    v = co_await std::move(embedding);
                } catch (const std::exception&) {
                }
                if (v) {
                    const GemmaImageEmbedder::ZeroShot z =
                        GemmaImageEmbedder::zeroShot(embedder->promptVectors(), *v, 50);
                    const std::vector<std::pair<QString, float>> ranked = embedder->ranked(*v);
                    // Two conditions apply: utility must beat memory, and it must also exceed one
                    // half. A utility of 0.45 against a memory of 0.30 would win the comparison
                    // and still fail.
                    check(QStringLiteral("EmbeddingGemma recognises a screenshot"),
                          z.memory < z.utility && z.utility > 0.5, [&] {
                              QStringList top;
                              for (size_t i = 0; i < std::min<size_t>(5, ranked.size()); ++i)
                                  top.append(ranked[i].first +
                                             QString::asprintf(" %.3f", double(ranked[i].second)));
                              return QStringLiteral("utility=") + SelfTestText::number(z.utility) +
                                     QStringLiteral(" memory=") + SelfTestText::number(z.memory) +
                                     QStringLiteral(" tag=") + z.tag.value_or(QStringLiteral("-")) +
                                     QStringLiteral(" top=") + SelfTestText::number(z.top) +
                                     QLatin1Char(' ') + top.join(QStringLiteral(", "));
                          });
                }
            }

            // The fixture photos against their descriptions.
            QCoro::Task<std::optional<std::vector<float>>> p1Task =
                photoVector(embedder, g.root + QStringLiteral("/Photos/p1.jpg"));
            const std::optional<std::vector<float>> p1 = co_await std::move(p1Task);
            // A chain in which each step runs only if the one before it gave a vector: p1, p2,
            // sunset, grid. A value in `grid` therefore proves that the other three are present,
            // and testing it alone is enough before all four are dereferenced.
            std::optional<std::vector<float>> p2, sunset, grid;
            if (p1) {
                QCoro::Task<std::optional<std::vector<float>>> p2Task =
                    photoVector(embedder, g.root + QStringLiteral("/Photos/p2.jpg"));
                p2 = co_await std::move(p2Task);
            }
            if (p2) {
                QCoro::Task<std::optional<std::vector<float>>> sunsetTask = textVector(runner, kSunset);
                sunset = co_await std::move(sunsetTask);
            }
            if (sunset) {
                QCoro::Task<std::optional<std::vector<float>>> gridTask = textVector(runner, kGrid);
                grid = co_await std::move(gridTask);
            }
            if (!grid) {
                check(QStringLiteral("Gemma embeds the fixture photos"), false,
                      [] { return QStringLiteral("couldn't read or embed p1/p2"); });
            } else {
                // Each text is compared with both photos: c1 and c2 are the sunset text against p1
                // and p2, c3 and c4 the grid text against p1 and p2.
                const float c1 = dot(*sunset, *p1), c2 = dot(*sunset, *p2), c3 = dot(*grid, *p1),
                            c4 = dot(*grid, *p2);
                printEmbed(QStringLiteral("photo cos sunset~p1 ") + floatText(c1) +
                           QStringLiteral(" sunset~p2 ") + floatText(c2) + QStringLiteral(" grid~p1 ") +
                           floatText(c3) + QStringLiteral(" grid~p2 ") + floatText(c4));
                // Each text is judged only against itself across the two photos, so the general
                // level of the scores does not matter. Values of 0.31, 0.12, 0.10 and 0.28 pass,
                // because 0.31 > 0.12 and 0.10 < 0.28.
                check(QStringLiteral("Gemma matches p1.jpg to its description (and p2.jpg to its own)"),
                      c1 > c2 && c3 < c4, [&] {
                          return SelfTestText::rawList(
                              {floatText(c1), floatText(c2), floatText(c3), floatText(c4)});
                      });
            }
            // Matches the acquireImageEmbedder() call above, and comes after the last use of the
            // embedder. Any new early exit from this block must return the loan too.
            runner.unlease();
        }

        // The photo search.
        QCoro::Task<QList<FileItem>> gridTask = photoSearch(runner, kGrid);
        const QList<FileItem> gridHits = co_await std::move(gridTask);
        printEmbed(QStringLiteral("photo search: ") +
                   hitsText(gridHits, 5, QStringLiteral("="), QStringLiteral(" ")));
        QCoro::Task<QList<FileItem>> sunsetTask = photoSearch(runner, kSunset);
        const QList<FileItem> sunsetHits = co_await std::move(sunsetTask);
        printEmbed(QStringLiteral("photo search sunset: ") +
                   hitsText(sunsetHits, 5, QStringLiteral("="), QStringLiteral(" ")));
        // The index may hold photos from outside the fixture, so the decision to skip looks only
        // at hits below the root. The ranks further down are still taken from the complete lists.
        QList<FileItem> fixtureHits;
        for (const FileItem& f : gridHits)
            if (f.path.startsWith(g.root)) fixtureHits.append(f);
        if (fixtureHits.isEmpty()) {
            check(QStringLiteral("Gemma photo search (no fixture photo is a suggestion; skipped)"), true);
        } else {
            const QString p1 = QStringLiteral("p1.jpg"), p2 = QStringLiteral("p2.jpg");
            // Passes when p2 is not among the fixture hits, and otherwise demands that it stand
            // before p1. With p2 at 0 and p1 missing from 5 hits, the comparison is 0 < 5 and
            // holds.
            const bool gridFirst = !named(fixtureHits, p2) || position(gridHits, p2) < position(gridHits, p1);
            // The same rule with the roles exchanged: p1 has to come before p2, unless the sunset
            // search did not return p1 at all.
            const bool sunsetFirst =
                !named(sunsetHits, p1) || position(sunsetHits, p1) < position(sunsetHits, p2);
            check(QStringLiteral("Gemma photo search ranks the described photo first"),
                  gridFirst && sunsetFirst, [&] {
                      QStringList gridNames, sunsetNames;
                      for (qsizetype i = 0; i < std::min<qsizetype>(4, gridHits.size()); ++i)
                          gridNames.append(gridHits[i].name);
                      for (qsizetype i = 0; i < std::min<qsizetype>(4, sunsetHits.size()); ++i)
                          sunsetNames.append(sunsetHits[i].name);
                      return QStringLiteral("grid: ") + SelfTestText::list(gridNames) +
                             QStringLiteral(" sunset: ") + SelfTestText::list(sunsetNames);
                  });
            // A hit without a modality is entered as -1 and so fails the test for 1. All hits of
            // the grid search are tested, not only those from the fixture.
            QList<qint64> modalities;
            for (const FileItem& f : gridHits) modalities.append(f.modality.value_or(-1));
            check(QStringLiteral("photo search returns image matches"),
                  std::all_of(modalities.cbegin(), modalities.cend(), [](qint64 m) { return m == 1; }),
                  [&modalities] { return SelfTestText::list(modalities); });
        }
    }

    // The clusters.
    std::optional<QList<EmbedRunner::NamedCluster>> clusters;
    // Failure and an empty answer are kept apart. An exception leaves `clusters` unset and fails
    // the check, while an empty list is a valid answer that is noted as skipped.
    std::optional<QString> error;
    try {
        QCoro::Task<QList<EmbedRunner::NamedCluster>> reading = runner.clusters();
        clusters = co_await std::move(reading);
    } catch (const std::exception& e) {
        error = CoreError::describe(e);
    }
    // Returning here is necessary, because everything below dereferences `clusters`.
    if (!clusters) {
        check(QStringLiteral("clusters"), false, [&error] { return error.value_or(QString()); });
        co_return;
    }
    // Each entry reads like "Holiday (3: a.jpg | b.jpg | c.jpg)": the name, the member count, then
    // the file names from the sample with their folders cut off.
    QStringList shown;
    for (const EmbedRunner::NamedCluster& c : *clusters) {
        // The members' names too: which files qualified is what decides whether a cluster forms.
        QStringList members;
        for (const QString& path : c.cluster.sample) members.append(path.section(QLatin1Char('/'), -1));
        shown.append(c.name + QStringLiteral(" (%1: ").arg(c.cluster.count) +
                     members.join(QStringLiteral(" | ")) + QLatin1Char(')'));
    }
    printEmbed(QStringLiteral("clusters: ") + shown.join(QStringLiteral(", ")));
    if (clusters->isEmpty()) {
        check(QStringLiteral("clusters (none in this small fixture; skipped)"), true);
    } else {
        // Each centroid must have the runner's current vector length; one of another length could
        // not be compared with the vectors in use. A cluster must also carry a name and have at
        // least 3 members.
        const int dim = runner.dim();
        check(QStringLiteral("clusters are named and sized"),
              std::all_of(clusters->cbegin(), clusters->cend(), [dim](const EmbedRunner::NamedCluster& c) {
                  return !c.name.isEmpty() && c.cluster.count >= 3 &&
                         qsizetype(c.cluster.centroid.size()) == dim;
              }));
    }
}
