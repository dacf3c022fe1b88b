// The photo side and the two models, after the Quick Look checks: the Photos-library group, the
// similar-photo finder over the fixture photos, the Ilvo decision model (when one is
// installed), the meaning-model group (when the embedding model is installed) and the Memories
// timeline. A missing model records one passing marker in place of its checks.
#include <QDate>
#include <QFileInfo>
#include <algorithm>

#include "EmbedRunner.h"
#include "IlvoRunner.h"
#include "MemoriesPage.h"
#include "SelfTest.h"
#include "SelfTestText.h"
#include "SimilarFinder.h"

namespace {

using json = nlohmann::json;

// The result points into the list passed in, so that list has to outlive it. Null means that no
// group has the path.
const SimilarGroup* groupWith(const QList<SimilarGroup>& groups, const QString& path) {
    for (const SimilarGroup& g : groups)
        for (const FileItem& f : g.members)
            if (f.path == path) return &g;
    return nullptr;
}

}  // namespace

QCoro::Task<void> SelfTest::photoChecks(Scenario& s) {
    const QString p1 = s.p(QStringLiteral("Photos/p1.jpg"));
    // The library group gets the folder above the fixture root, not the root itself.
    QCoro::Task<void> library = photosLibraryTests(s.parts, p1, QFileInfo(s.root).path());
    co_await std::move(library);

    // The similar-photo finder.
    SimilarFinder& finder = s.parts.similar;
    finder.run(false);
    // The result of the wait is not looked at: a finder that is still busy at the limit shows up
    // as failed checks below, with its phase in the detail text.
    QCoro::Task<bool> finding = waitFor(120, [&finder] { return !finder.running(); });
    co_await std::move(finding);
    // This is null when p1 ended up in no group. The checks below test it before using it, so they
    // fail instead of reading through it.
    const SimilarGroup* group = groupWith(finder.groups(), p1);
    QStringList twins;
    // The names come in the order of the group's members.
    if (group)
        for (const FileItem& f : group->members)
            if (group->metadataTwins().contains(f.id)) twins.append(f.name);
    // The list of one group is a temporary, so the pointer found in it is only tested and never
    // kept. Both photos must be in the same group; each being in some group is not enough.
    check(QStringLiteral("resized photo detected as similar"),
          group && groupWith({*group}, s.p(QStringLiteral("Photos/small/p1-small.jpg"))), [&finder] {
              QStringList groups;
              for (const SimilarGroup& g : finder.groups()) {
                  QStringList names;
                  for (const FileItem& f : g.members) names.append(f.name);
                  groups.append(SelfTestText::list(names));
              }
              return QStringLiteral("phase=") + finder.phase() + QStringLiteral(" groups=") +
                     SelfTestText::rawList(groups);
          });
    // Without the first condition a finder that found nothing at all would pass this check.
    check(QStringLiteral("different photo not grouped"),
          group && !groupWith({*group}, s.p(QStringLiteral("Photos/p2.jpg"))));
    // The whole list is compared, so an extra twin, such as the resized copy, fails the check just
    // as a missing one does.
    check(QStringLiteral("re-saved copy with identical metadata flagged"),
          twins == QStringList{QStringLiteral("p1-export.jpg")}, [group, twins] {
              const FileItem* keeper = group ? group->keeperFile() : nullptr;
              return SelfTestText::list(twins) + QStringLiteral(" keeper=") +
                     (keeper ? keeper->name : QStringLiteral("-"));
          });

    // The decision model.
    IlvoRunner& ilvo = s.parts.ilvo;
    // The runner has to finish before the candidates are asked for, because the checks below read
    // its verdicts from that one answer.
    if (ilvo.installed()) {
        ilvo.start(false);
        QCoro::Task<bool> classifying = waitFor(240, [&ilvo] { return !ilvo.busy(); });
        co_await std::move(classifying);
        json request = {{"op", "candidates"}};
        QCoro::Task<std::optional<CandidatesPage>> pageTask = ask<CandidatesPage>(s.core, std::move(request));
        const std::optional<CandidatesPage> page = co_await std::move(pageTask);
        // Gives false when there is no page, so a failed request fails every check that needs a
        // matching row.
        const auto anyRow = [&page](const std::function<bool(const Candidate&)>& test) {
            return page && std::any_of(page->rows.cbegin(), page->rows.cend(), test);
        };
        // The detail shows -1 when the request gave no page, which tells that case from a page
        // with 0 files done.
        check(QStringLiteral("Ilvo classified candidates"),
              ilvo.state().kind == IlvoRunner::Kind::done && page && page->ilvoDone > 0, [&] {
                  return QStringLiteral("status=") + ilvo.status() + QStringLiteral(" done=") +
                         QString::number(page ? page->ilvoDone : -1);
              });
        check(QStringLiteral("Ilvo reasons shown"), anyRow([](const Candidate& c) {
                  return std::any_of(c.reasons.cbegin(), c.reasons.cend(),
                                     [](const QString& r) { return r.startsWith(QLatin1String("Ilvo:")); });
              }));
        // Compares the number of files on disk with the number the fixture was built with.
        check(QStringLiteral("Ilvo deleted nothing"), allFiles(s.root).size() == s.fixture.size());
        // The feed's length is read once, so the check and its detail speak of the same number.
        const qsizetype fed = ilvo.feed().size();
        check(QStringLiteral("Ilvo results streamed live"), fed > 0 && ilvo.processed() >= fed,
              [&] { return QStringLiteral("feed=%1 processed=%2").arg(fed).arg(ilvo.processed()); });
        // Asks only that one row has an answer, whatever its value.
        check(QStringLiteral("Ilvo answered the memory question"),
              anyRow([](const Candidate& c) { return c.ilvo && c.ilvo->memory.has_value(); }));
        // The page is tested separately here, because "no such row" would also be true without a
        // page. A row with a memory value of 0.6 or more must not have the verdict "trash"; one at
        // 0.59 may.
        check(QStringLiteral("Ilvo memories never trash"), page && !anyRow([](const Candidate& c) {
                                                               return c.ilvo && c.ilvo->memory &&
                                                                      *c.ilvo->memory >= 0.6 &&
                                                                      c.verdict == QLatin1String("trash");
                                                           }));
    } else {
        skip(QStringLiteral("Ilvo checks"),
             QStringLiteral(
                 "no Ilvo model is installed (scripts/selftest --models installs a generated one)"));
    }

    // The meaning model.
    if (s.parts.embed.isInstalled()) {
        // The fixture's file count goes along with the root.
        QCoro::Task<void> meaning = embedTests(s.parts, s.root, s.fixture.size());
        co_await std::move(meaning);
    } else {
        skip(QStringLiteral("EmbeddingGemma checks"),
             QStringLiteral(
                 "no meaning model is installed (scripts/selftest --models installs a generated one)"));
    }

    // The Memories timeline of this year.
    json memoriesRequest = {{"op", "memories"}, {"year", QDate::currentDate().year()}};
    QCoro::Task<std::optional<MemoriesPage>> memoriesTask =
        ask<MemoriesPage>(s.core, std::move(memoriesRequest));
    const std::optional<MemoriesPage> memories = co_await std::move(memoriesTask);
    // Adds up the photos of every year in the answer; a failed request leaves the sum at 0 and the
    // check fails.
    qint64 photos = 0;
    if (memories)
        for (const MemoryYear& y : memories->years) photos += y.photos;
    check(QStringLiteral("Memories timeline lists photos"), memories && photos > 0, [&memories] {
        QStringList years;
        // Each entry is the year and its overall count, which is not the photo count that the
        // check adds up.
        if (memories)
            for (const MemoryYear& y : memories->years)
                years.append(QStringLiteral("%1:%2").arg(y.year).arg(y.count));
        return QStringLiteral("years=") + SelfTestText::list(years);
    });
}
