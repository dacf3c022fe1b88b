// Photo analysis with and without the meaning model's vision tower: photo analysis alone
// describes a photo without the model's scores; with the tower every photo was read, a
// screenshot is utility and a photo a possible memory, and photos can be searched by a
// description; without it the search names the missing part. Last, the folder an older image
// model left is removed and nothing beside it.
#include <unistd.h>

#include <QDir>
#include <QFile>

#include "CoreError.h"
#include "EmbedRunner.h"
#include "SelfTest.h"
#include "SelfTestText.h"
#include "VisualAnalyzer.h"

namespace {

using json = nlohmann::json;

// Gives the failure detail of the photo checks. A missing result reads "nil", so it can be told
// apart from an empty object, which reads "Optional({})".
QString resultText(const std::optional<json>& result) {
    return result ? QStringLiteral("Optional(") + QString::fromStdString(result->dump()) + QLatin1Char(')')
                  : QStringLiteral("nil");
}

// The key is looked up before it is indexed, since indexing a const json object with an absent key
// is undefined, and the type is tested before get<bool>(), which throws on another type. An absent
// key or a 1 in place of true therefore fails the check instead of ending the run.
bool isTrue(const json& result, const char* key) {
    return result.contains(key) && result[key].is_boolean() && result[key].get<bool>();
}

// Not the negation of isTrue(): an absent key or a value of another type makes both false, so a
// check using either also proves that the key was written.
bool isFalse(const json& result, const char* key) {
    return result.contains(key) && result[key].is_boolean() && !result[key].get<bool>();
}

bool isNumber(const json& result, const char* key) {
    return result.contains(key) && result[key].is_number();
}

// Path and reader are taken by value, so the coroutine's frame keeps the string and a share of the
// reader alive until the look has ended. A null reader means photo analysis alone.
QCoro::Task<std::optional<json>> lookAt(QString path, std::shared_ptr<GemmaImageEmbedder> reader) {
    QCoro::Task<std::optional<json>> looking = VisualAnalyzer::look(path, false, QStringLiteral("k"), reader);
    std::optional<json> result = co_await std::move(looking);
    co_return result;
}

}  // namespace

// The analysis without a reader is checked in every run. What follows depends on canSearch():
// either the tower's reading and search are checked, or the search's error is, with the tower
// checks reported as skipped. The folder removal at the end needs no model and runs in both cases.
QCoro::Task<void> SelfTest::visionTests(const Parts& parts, QString root,
                                        std::optional<std::pair<qint64, qint64>> stats, QString folder) {
    VisualAnalyzer& visual = parts.visual;
    EmbedRunner& embed = parts.embed;
    const QString photo = root + QStringLiteral("/Photos/p1.jpg");
    // The process id in the name keeps two runs that share `folder` out of each other's files.
    const QString work = folder + QStringLiteral("/plenko-vision-%1").arg(qint64(::getpid()));
    QDir().mkpath(work);

    QCoro::Task<std::optional<json>> aloneTask = lookAt(photo, nullptr);
    const std::optional<json> alone = co_await std::move(aloneTask);
    // The three keys must be absent, not merely false or zero. "utility" must be a boolean, but
    // either value passes, because this check is about which fields exist and not about the
    // verdict.
    check(QStringLiteral("Apple Vision alone reads a photo without memory or tag"),
          alone && alone->is_object() && !alone->empty() && !alone->contains("memory") &&
              !alone->contains("tag") && !alone->contains("read") && alone->contains("utility") &&
              (*alone)["utility"].is_boolean(),
          [&alone] { return resultText(alone); });

    if (visual.canSearch()) {
        // The two numbers must be equal and present: (12, 12) passes, while (12, 11) and missing
        // statistics fail.
        check(QStringLiteral("Vision tower read every photo"), stats && stats->second == stats->first,
              [&stats] {
                  return stats ? QStringLiteral("Optional((%1, %2))").arg(stats->first).arg(stats->second)
                               : QStringLiteral("nil");
              });
        QCoro::Task<std::shared_ptr<GemmaImageEmbedder>> lending = embed.acquireImageEmbedder();
        const std::shared_ptr<GemmaImageEmbedder> reader = co_await std::move(lending);
        // A reader that does not load is one failed check. The search below is still tried, as it
        // does not use this reader.
        if (!reader) {
            check(QStringLiteral("Vision tower loads for photo reading"), false,
                  [] { return QStringLiteral("acquireImageEmbedder returned nil"); });
        } else {
            const QString shotFile = work + QStringLiteral("/settings.png");
            if (const std::optional<QImage> shot = screenshotImage()) shot->save(shotFile, "PNG");
            QCoro::Task<std::optional<json>> shotTask = lookAt(shotFile, reader);
            const std::optional<json> screenshot = co_await std::move(shotTask);
            // The memory score must be a number and exactly 0. A result that leaves the score out
            // fails, even though it claims no memory either.
            check(QStringLiteral("Vision tower: a screenshot is utility, not a memory"),
                  screenshot && !screenshot->empty() && isTrue(*screenshot, "read") &&
                      isTrue(*screenshot, "utility") && isNumber(*screenshot, "memory") &&
                      (*screenshot)["memory"].get<double>() == 0,
                  [&screenshot] { return resultText(screenshot); });
            // The same photo as in the check without a reader, so the added "read" and "memory"
            // fields come from the reader.
            QCoro::Task<std::optional<json>> photoTask = lookAt(photo, reader);
            const std::optional<json> read = co_await std::move(photoTask);
            // Any number will do as the memory score, 0 included; only "utility" has a required
            // value.
            check(QStringLiteral("Vision tower: a photo gets a memory score and isn't utility"),
                  read && !read->empty() && isTrue(*read, "read") && isFalse(*read, "utility") &&
                      isNumber(*read, "memory"),
                  [&read] { return resultText(read); });
            // Ends the loan taken by acquireImageEmbedder(). It comes after both looks, which
            // still need the reader, and only on the branch that received one.
            embed.unlease();
        }
        // A search that returns sets `hits`, even to an empty list, and one that throws sets
        // `error`. The check below relies on this to tell "found nothing" from "failed".
        std::optional<QList<FileItem>> hits;
        std::optional<QString> error;
        try {
            QCoro::Task<QList<FileItem>> searching =
                visual.search(QStringLiteral("a grid of colored squares"), 20);
            hits = co_await std::move(searching);
        } catch (const std::exception& e) {
            error = CoreError::describe(e);
        }
        // Position of the first hit with this name, or the list's size when there is none, so a
        // missing file ranks behind every found one. It dereferences `hits` and may be called only
        // when that is set.
        const auto at = [&hits](const QString& name) {
            for (qsizetype i = 0; i < hits->size(); ++i)
                if ((*hits)[i].name == name) return i;
            return hits->size();
        };
        bool ranked = false;
        if (hits) {
            // The order is judged only if the p2.jpg below `root` was found; otherwise a search
            // that returned is enough. With hits p2, x, p1 the positions are 0 and 2 and the check
            // passes; with p1, p2 they are 1 and 0 and it fails; with p2 alone they are 0 and 1
            // and it passes.
            bool gridUnderRoot = false;
            for (const FileItem& f : *hits)
                if (f.path.startsWith(root) && f.name == QLatin1String("p2.jpg")) gridUnderRoot = true;
            ranked = !gridUnderRoot || at(QStringLiteral("p2.jpg")) < at(QStringLiteral("p1.jpg"));
        }
        check(QStringLiteral("Photo search by description (Memories)"), hits && ranked, [&] {
            if (!hits) return error.value_or(QString());
            QStringList names;
            for (qsizetype i = 0; i < std::min<qsizetype>(5, hits->size()); ++i)
                names.append((*hits)[i].name);
            return SelfTestText::list(names);
        });
    } else {
        std::optional<QString> error;
        try {
            // The list is dropped, since only the exception matters here. If nothing is thrown,
            // `error` stays empty and the check fails with its own text.
            QCoro::Task<QList<FileItem>> searching = visual.search(QStringLiteral("a dog"), 5);
            co_await std::move(searching);
        } catch (const std::exception& e) {
            error = CoreError::describe(e);
        }
        check(QStringLiteral("Photo search asks for the Photos part when it is missing"),
              error && error->contains(QLatin1String("Photos part")),
              [&error] { return error.value_or(QStringLiteral("search ran without the vision tower")); });
        skip(
            QStringLiteral("Vision tower checks"),
            QStringLiteral("the meaning model has no vision tower (scripts/selftest --models installs one)"));
    }

    // The retired image model's folder goes; its sibling stays.
    const QString support = work + QStringLiteral("/support");
    // Builds a nested folder with a file in it, so that removing only an empty or top-level folder
    // would not pass, and beside it a file that must survive.
    QDir().mkpath(support + QStringLiteral("/clip/models/MobileCLIP-S2"));
    QFile meta(support + QStringLiteral("/clip/models/MobileCLIP-S2/meta.json"));
    if (meta.open(QIODevice::WriteOnly)) meta.write("{}");
    meta.close();
    QFile sibling(support + QStringLiteral("/index.sqlite"));
    if (sibling.open(QIODevice::WriteOnly)) sibling.close();
    bool removed = VisualAnalyzer::removeMobileCLIP(support);
    // The second removal finds no folder any more and must still report success. The && chain
    // reaches it only after the first one succeeded, the folder is gone and the sibling is still
    // there.
    removed = removed && !QFile::exists(support + QStringLiteral("/clip")) &&
              QFile::exists(support + QStringLiteral("/index.sqlite")) &&
              VisualAnalyzer::removeMobileCLIP(support);
    check(QStringLiteral("MobileCLIP folder removed, nothing else"), removed);
    // Takes the screenshot and the support folder along, as both were made below `work`.
    removeTree(work);
}
