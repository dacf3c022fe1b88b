// Decoding of the reply records, one table per family: which members are required (missing,
// null or mistyped fails the whole reply), which are optional, and the values that arrive;
// plus the records' equality and hashing.
#include <gtest/gtest.h>

#include <QSet>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Candidate.h"
#include "FileItem.h"
#include "IlvoPending.h"
#include "JsonDecode.h"
#include "MemoriesPage.h"
#include "Overview.h"
#include "Pile.h"
#include "Rule.h"
#include "SavingsSummary.h"
#include "ScanProgress.h"

using json = nlohmann::json;

namespace {

// Reduces a decode to whether it was accepted. Only JsonError means refused; another exception
// escapes and fails the calling test, so a crash in the decoder can't pass for a correct
// rejection.
template <class T>
bool decodes(const json& j) {
    try {
        JsonDecode::decode<T>(j);
        return true;
    } catch (const JsonError&) {
        return false;
    }
}

// Works on a copy, so the shared records below stay unchanged from one test to the next. Erasing a
// key that isn't there changes nothing.
json without(json j, const std::string& key) {
    j.erase(key);
    return j;
}

// Adds the member or replaces it if it exists, again on a copy, so calls can be nested to change
// several members at once.
json with(json j, const std::string& key, json value) {
    j[key] = std::move(value);
    return j;
}

// Every member in `required` must be there and not null; every member in `optional` may be
// missing or null.
template <class T>
void expectMembers(const json& base, const std::vector<std::string>& required,
                   const std::vector<std::string>& optional) {
    // The untouched base has to decode first, otherwise each refusal below would prove nothing.
    // ASSERT leaves this helper alone, not the test that called it, and it needs a function that
    // returns void.
    ASSERT_TRUE(decodes<T>(base)) << base.dump();
    // One member is changed at a time with the others intact, so a refusal points to that key. A
    // misspelt key is noticed as well: erasing it changes nothing, the record decodes, and the
    // check fails.
    for (const auto& key : required) {
        EXPECT_FALSE(decodes<T>(without(base, key))) << "without " << key;
        EXPECT_FALSE(decodes<T>(with(base, key, nullptr))) << key << " null";
    }
    // Missing and null must both be accepted, because a reply may use either to say that there is
    // no value.
    for (const auto& key : optional) {
        EXPECT_TRUE(decodes<T>(without(base, key))) << "without " << key;
        EXPECT_TRUE(decodes<T>(with(base, key, nullptr))) << key << " null";
    }
}

// `to_hash` is spelled with an underscore and `started` has a fraction, so the base also covers
// name conversion and reals. The line breaks inside these literals fall between JSON members,
// where white space is allowed.
const json PROGRESS = json::parse(R"({"state":"running","phase":"walking","root":"/r","files":3,"dirs":1,
    "bytes":300,"errors":0,"hashed":0,"to_hash":7,"current":"/r/a","started":1700000000.5,"elapsed":0,"message":""})");

// Uses camel-case names, unlike the candidate below. The optional `score`, `protected`, `keeper`
// and `appOwned` are left out so that tests can add them and can also check what their absence
// gives.
const json FILE_RECORD = json::parse(R"({"id":7,"path":"/h/a.jpg","name":"a.jpg","ext":"jpg","kind":"image",
    "size":4096,"logical":4000,"created":1.5,"modified":2.5,"accessed":3.5,"lastUsed":4.5,"useCount":2,
    "isPackage":false,"inLibrary":false,"dataless":false})");

// Uses names with underscores and has nulls in several optional members. The `memory` inside
// `ilvo` is 0.0 and the outer one is 0.1: they are separate fields and must not be mixed up.
const json CANDIDATE = json::parse(R"({"id":7,"path":"/h/a.log","name":"a.log","kind":"log","size":10,
    "logical":9,"modified":100.0,"last_used":null,"idle_days":400.5,"use_count":null,"dup_group":null,
    "is_keeper":false,"keeper_path":null,"protected":false,"verdict":"trash","score":0.9,"confidence":0.8,
    "reasons":["Old log","Ilvo: remove"],"ilvo":{"p_keep":0.1,"p_review":0.2,"p_trash":0.7,"importance":0.5,
    "recreatable":0.9,"memory":0.0},"visual":null,"memory":0.1,"pile":"logs","ilvo_opinion":"remove"})");

TEST(ProgressRecords, ScanProgressNeedsAllThirteen) {
    // The required list is read from the record itself, so a member added to PROGRESS is checked
    // as required without a second list to keep in step.
    std::vector<std::string> all;
    for (auto it = PROGRESS.begin(); it != PROGRESS.end(); ++it) all.push_back(it.key());
    expectMembers<ScanProgress>(PROGRESS, all, {});
    EXPECT_FALSE(decodes<ScanProgress>(with(PROGRESS, "files", "3")));

    const auto p = JsonDecode::decode<ScanProgress>(PROGRESS);
    EXPECT_EQ(p.toHash, 7);
    EXPECT_EQ(p.started, 1700000000.5);
    // The underscore name is removed before the camel-case one is added, so the 9 can only have
    // come from `toHash`. Both spellings lead to the same field.
    EXPECT_EQ(JsonDecode::decode<ScanProgress>(with(without(PROGRESS, "to_hash"), "toHash", 9)).toHash, 9);

    auto later = p;
    // Two reports that differ only in elapsed time must be unequal, or code that compares them
    // would take the later one for no change. The same goes for `current` below.
    later.elapsed = 0.25;
    EXPECT_NE(p, later);
    auto moved = p;
    moved.current = QStringLiteral("/r/b");
    EXPECT_NE(p, moved);
    EXPECT_EQ(p, JsonDecode::decode<ScanProgress>(PROGRESS));
}

// Running is an exact, case-sensitive match on the state text. The empty state and "Running" with
// a capital both count as not running.
TEST(ProgressRecords, RunningOnlyForExactlyRunning) {
    ScanProgress p;
    for (const char* state : {"idle", "done", "cancelled", "error", "", "Running"}) {
        p.state = QString::fromLatin1(state);
        EXPECT_FALSE(p.running()) << state;
    }
    p.state = QStringLiteral("running");
    EXPECT_TRUE(p.running());
}

TEST(ProgressRecords, ScanInfoHasOnlyIdAndRootRequired) {
    const json full = json::parse(R"({"id":3,"root":"/r","startedAt":1.0,"finishedAt":2.0,"state":"done",
        "fileCount":5,"totalBytes":500,"errorCount":0})");
    expectMembers<ScanInfo>(full, {"id", "root"},
                            {"startedAt", "finishedAt", "state", "fileCount", "totalBytes", "errorCount"});
    EXPECT_FALSE(decodes<ScanInfo>(with(full, "startedAt", "yesterday")));
    const auto cut =
        JsonDecode::decode<ScanInfo>(json::parse(R"({"id":3,"root":"/r","state":"interrupted"})"));
    EXPECT_EQ(cut.state, QStringLiteral("interrupted"));
    // An optional in a condition tests whether it is present, not its value, so a field wrongly
    // filled with 0 would be caught here too.
    EXPECT_FALSE(cut.startedAt || cut.finishedAt || cut.fileCount || cut.totalBytes || cut.errorCount);
}

TEST(ListingRecords, FileItemMembers) {
    expectMembers<FileItem>(
        FILE_RECORD, {"id", "path", "name", "size", "logical", "isPackage", "dataless"},
        {"ext", "kind", "created", "modified", "accessed", "lastUsed", "useCount", "inLibrary"});
    // Being optional does not loosen the type: `kind` may be missing or null, but a number there
    // fails the record.
    EXPECT_FALSE(decodes<FileItem>(with(FILE_RECORD, "kind", 3)));
    EXPECT_FALSE(decodes<FileItem>(with(FILE_RECORD, "isPackage", 1)));

    // Takes one optional member away and sets the other to null, to show that both end as no
    // value.
    const auto bare =
        JsonDecode::decode<FileItem>(with(without(FILE_RECORD, "useCount"), "lastUsed", nullptr));
    EXPECT_FALSE(bare.lastUsed.has_value());
    EXPECT_FALSE(bare.useCount.has_value());
    // `lastUsed` is erased first, so the 99.0 must come from `last_used`. The underscore spelling
    // is accepted even in a record that otherwise uses camel case.
    const auto snake =
        JsonDecode::decode<FileItem>(with(without(FILE_RECORD, "lastUsed"), "last_used", 99.0));
    EXPECT_EQ(snake.lastUsed, 99.0);

    // `protected` is a C++ keyword, so the field is called isProtected and needs its own mapping
    // from the JSON name. `keeper` set to false must stay apart from a missing `keeper`.
    const auto dup = JsonDecode::decode<FileItem>(
        with(with(with(FILE_RECORD, "protected", true), "keeper", false), "appOwned", "Inside an app"));
    EXPECT_EQ(dup.isProtected, true);
    EXPECT_EQ(dup.keeper, false);
    EXPECT_EQ(dup.appOwned, QStringLiteral("Inside an app"));
    EXPECT_FALSE(dup.score.has_value());
}

TEST(ListingRecords, FileItemsDifferingOnlyInScoreAreDifferentValues) {
    auto a = JsonDecode::decode<FileItem>(with(FILE_RECORD, "score", 0.5));
    auto b = JsonDecode::decode<FileItem>(with(FILE_RECORD, "score", 0.6));
    EXPECT_EQ(a.id, b.id);
    EXPECT_NE(a, b);
    // The set is given three items and keeps two: the second `a` is dropped, while `b` stays
    // although its id is the same. Equality is by value, so the id alone doesn't identify an item
    // in a set.
    EXPECT_EQ(QSet<FileItem>({a, b, a}).size(), 2);
    EXPECT_EQ(qHash(a), qHash(JsonDecode::decode<FileItem>(with(FILE_RECORD, "score", 0.5))));
    // 0.0 and -0.0 compare equal but differ in their bits. A hash made from the raw bits would
    // tell them apart and break the rule that equal items hash alike.
    auto zero = a, negativeZero = a;
    zero.score = 0.0;
    negativeZero.score = -0.0;
    EXPECT_EQ(zero, negativeZero);
    EXPECT_EQ(qHash(zero), qHash(negativeZero));
}

TEST(ListingRecords, OverviewMembers) {
    // Zeros and empty lists are valid values for an index with no files, and they satisfy the
    // required members. `disk` and `categories` are filled in so that their nested records are
    // decoded as well.
    const json empty =
        json::parse(R"({"files":0,"bytes":0,"roots":[],"topFiles":[],"topFolders":[],"dupGroups":0,
        "dupWasted":0,"trashCount":0,"trashBytes":0,"reviewCount":0,"reviewBytes":0,"lastScan":null,"grew":[],
        "disk":{"total":1000,"free":10},"categories":[{"id":"media","bytes":5}]})");
    expectMembers<Overview>(
        empty, {"files", "bytes", "roots", "topFiles", "topFolders", "dupGroups", "dupWasted", "grew"},
        {"lastScan", "disk", "categories", "trashCount", "trashBytes", "reviewCount", "reviewBytes"});
    const auto o = JsonDecode::decode<Overview>(empty);
    EXPECT_EQ(o.files, 0);
    EXPECT_TRUE(o.roots.isEmpty() && o.topFiles.isEmpty() && o.grew.isEmpty());
    EXPECT_FALSE(o.lastScan.has_value());
    ASSERT_TRUE(o.disk.has_value());
    EXPECT_EQ(o.disk->free, 10);
    ASSERT_TRUE(o.categories.has_value());
    EXPECT_EQ(o.categories->at(0).id, QStringLiteral("media"));

    // `delta` is signed: a folder going from 1000 to 0 gives -1000, and one going from 1000 to
    // 1500 gives 500.
    const auto grown = JsonDecode::decode<Overview>(with(
        empty, "grew",
        json::parse(
            R"([{"path":"/a","size":0,"before":1000,"delta":-1000},{"path":"/b","size":1500,"before":1000,"delta":500}])")));
    ASSERT_EQ(grown.grew.size(), 2);
    EXPECT_EQ(grown.grew[0].delta, -1000);
    // `before` and `size` would be enough to work out the delta, yet a missing `delta` is an error
    // and is not computed.
    EXPECT_FALSE(
        decodes<Overview>(with(empty, "grew", json::parse(R"([{"path":"/a","size":0,"before":1000}])"))));
    // `disk` as a whole may be absent, but once it is there it must be complete; half a record
    // does not count as none.
    EXPECT_FALSE(decodes<Overview>(with(empty, "disk", json::parse(R"({"total":1})"))));
}

TEST(ListingRecords, FolderListingFilesPageAndExport) {
    // A null folder with two empty lists is a normal reply, not an error, so a caller has to check
    // `folder` before using it.
    const auto missing = JsonDecode::decodeText<FolderListing>(R"({"folder":null,"folders":[],"files":[]})");
    EXPECT_FALSE(missing.folder.has_value());
    EXPECT_TRUE(missing.folders.isEmpty() && missing.files.isEmpty());
    const json listing =
        json::parse(R"({"folder":{"path":"/r","name":"r","size":5,"fileCount":1},"folders":[],"files":[]})");
    expectMembers<FolderListing>(listing, {"folders", "files"}, {"folder"});

    // json::array says outright that this is a list of one. Bare braces around a single value can
    // be taken for the value itself, depending on the compiler.
    const json page = {{"total", 1200}, {"rows", json::array({FILE_RECORD})}};
    expectMembers<FilesPage>(page, {"total", "rows"}, {});
    EXPECT_EQ(JsonDecode::decode<FilesPage>(page).rows.at(0).kind, QStringLiteral("image"));

    expectMembers<Exported>(json::parse(R"({"rows":3,"path":"/tmp/x.csv"})"), {"rows", "path"}, {});
}

TEST(CleanupRecords, CandidateMembers) {
    // `modified` and `idle_days` must always be there, while `last_used` may be unknown.
    expectMembers<Candidate>(CANDIDATE,
                             {"id", "path", "name", "kind", "size", "logical", "modified", "idle_days",
                              "is_keeper", "protected", "verdict", "score", "confidence", "reasons"},
                             {"last_used", "use_count", "dup_group", "keeper_path", "ilvo", "visual",
                              "memory", "pile", "ilvo_opinion"});
    const auto c = JsonDecode::decode<Candidate>(CANDIDATE);
    EXPECT_EQ(c.idleDays, 400.5);
    EXPECT_EQ(c.pile, QStringLiteral("logs"));
    EXPECT_EQ(c.ilvoOpinion, QStringLiteral("remove"));
    ASSERT_TRUE(c.ilvo.has_value());
    EXPECT_EQ(c.ilvo->pTrash, 0.7);
    EXPECT_FALSE(c.visual.has_value());
    // The base still has `last_used` set to null next to the new `lastUsed`. That null must not
    // wipe out the 5.0, whichever of the two names is read first.
    EXPECT_EQ(JsonDecode::decode<Candidate>(with(CANDIDATE, "lastUsed", 5.0)).lastUsed, 5.0);
    EXPECT_EQ(JsonDecode::decode<Candidate>(with(CANDIDATE, "last_used", 6.0)).lastUsed, 6.0);
    // The elements of a list are checked as strictly as single members: a number among the reasons
    // is not turned into text.
    EXPECT_FALSE(decodes<Candidate>(with(CANDIDATE, "reasons", json::array({1}))));

    // CANDIDATE is const, and looking up a key that a const json object lacks is undefined, so
    // `ilvo` has to stay in the record above.
    const json ilvo = CANDIDATE["ilvo"];
    expectMembers<IlvoInfo>(ilvo, {"p_keep", "p_review", "p_trash", "importance", "recreatable"}, {"memory"});
    const json visual = json::parse(R"({"faces":2,"utility":false,"aesthetic":0.4,"memory":0.8,"tag":"beach",
        "labels":["sea","sand"]})");
    expectMembers<VisualInfo>(visual, {"faces", "utility", "labels"}, {"aesthetic", "memory", "tag"});
    EXPECT_EQ(JsonDecode::decode<Candidate>(with(CANDIDATE, "visual", visual)).visual->labels,
              (QStringList{QStringLiteral("sea"), QStringLiteral("sand")}));
}

TEST(CleanupRecords, CandidateEqualityAndHash) {
    const auto a = JsonDecode::decode<Candidate>(CANDIDATE);
    // Writing the record out and parsing it again must give an equal candidate. The library prints
    // a double with enough digits to read back the same value, so exact comparison works for
    // fields such as `score`.
    const auto b = JsonDecode::decode<Candidate>(json::parse(CANDIDATE.dump()));
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b));
    auto unsure = a;
    unsure.ilvoOpinion = QStringLiteral("unsure");
    EXPECT_NE(a, unsure);
    auto noIlvo = a;
    noIlvo.ilvo.reset();
    EXPECT_NE(a, noIlvo);
    // `a` and `b` are equal and collapse into one entry, which leaves three of the four.
    EXPECT_EQ(QSet<Candidate>({a, b, unsure, noIlvo}).size(), 3);
}

TEST(CleanupRecords, CandidatesPageAndDups) {
    const json page = {{"counts", {{"keep", {{"count", 1}, {"bytes", 2}}}}},
                       {"ilvoDone", 1},
                       {"ilvoTodo", 2},
                       {"ilvoWaitVision", 3},
                       {"ilvoImageTodo", 0},
                       {"rows", json::array({CANDIDATE})}};
    expectMembers<CandidatesPage>(
        page, {"counts", "ilvoDone", "ilvoTodo", "ilvoWaitVision", "ilvoImageTodo", "rows"}, {});
    const auto p = JsonDecode::decode<CandidatesPage>(page);
    // `counts` is a map keyed by verdict. A verdict with nothing to report may simply be missing,
    // so a reader has to allow for an absent key; value() then gives a default entry.
    EXPECT_EQ(p.counts.value(QStringLiteral("keep")).bytes, 2);
    EXPECT_FALSE(p.counts.contains(QStringLiteral("trash")));
    // An empty object is accepted, whereas leaving `counts` out is refused by the member check
    // above.
    EXPECT_TRUE(JsonDecode::decode<CandidatesPage>(with(page, "counts", json::object())).counts.isEmpty());
    // One broken answer in one row fails the whole page.
    json broken = CANDIDATE;
    broken["ilvo"].erase("p_keep");
    EXPECT_FALSE(decodes<CandidatesPage>(with(page, "rows", json::array({CANDIDATE, broken}))));
    EXPECT_FALSE(decodes<CandidatesPage>(with(page, "counts", {{"keep", {{"count", 1}}}})));

    // `count` is 2 but `members` lists a single file, and the group still decodes: the decoder
    // checks presence and types, not whether the numbers agree with each other.
    const json group = {{"id", 4},       {"size", 100}, {"count", 2},
                        {"wasted", 100}, {"keeper", 7}, {"members", json::array({FILE_RECORD})}};
    expectMembers<DupGroup>(group, {"id", "size", "count", "wasted", "keeper", "members"}, {});
    const json dups = {{"groups", json::array({group})}, {"totalGroups", 1},      {"totalWasted", 100},
                       {"hiddenAppGroups", 0},           {"trashableBytes", 100}, {"trashableGroups", 1}};
    // The last three totals may be missing, so they have to be read as optional and not assumed to
    // be zero.
    expectMembers<DupsPage>(dups, {"groups", "totalGroups", "totalWasted"},
                            {"hiddenAppGroups", "trashableBytes", "trashableGroups"});
}

TEST(IlvoRecords, PendingAndSetResult) {
    EXPECT_TRUE(JsonDecode::decodeText<QList<IlvoPending>>("[]").isEmpty());
    const json pending = json::parse(R"({"path":"/a","key":"10:2.5","text":"A log file"})");
    expectMembers<IlvoPending>(pending, {"path", "key", "text"}, {});
    // The first entry is valid and the second lacks its key, and the whole list is refused. No
    // shortened list is returned.
    EXPECT_FALSE(decodes<QList<IlvoPending>>(json::array({pending, without(pending, "key")})));

    const auto stored = JsonDecode::decodeText<IlvoSetResult>(R"({"stored":0})");
    EXPECT_EQ(stored.stored, 0);
    // A reply without `rows` and one with an empty list must remain distinguishable: here there is
    // no value, below there is a value that is empty.
    EXPECT_FALSE(stored.rows.has_value());
    const auto none = JsonDecode::decodeText<IlvoSetResult>(R"({"stored":3,"rows":[]})");
    ASSERT_TRUE(none.rows.has_value());
    EXPECT_TRUE(none.rows->isEmpty());
    EXPECT_FALSE(decodes<IlvoSetResult>(json::parse(R"({"rows":[]})")));

    const json update = {{"was", "trash"}, {"row", CANDIDATE}};
    const auto result = JsonDecode::decode<IlvoSetResult>({{"stored", 1}, {"rows", json::array({update})}});
    // The id of an update is the path of its row, not the row's number, which is 7 in this record.
    EXPECT_EQ(result.rows->at(0).id(), QStringLiteral("/h/a.log"));
    // `was` is stored as it came and may equal the new verdict, so an update in the list doesn't
    // by itself mean that the verdict changed.
    EXPECT_EQ(result.rows->at(0).was, result.rows->at(0).row.verdict);
    // The verdict is missing two levels down, in the row of an update, and the error still has to
    // fail the outer result.
    EXPECT_FALSE(decodes<IlvoSetResult>(
        {{"stored", 1}, {"rows", json::array({with(update, "row", without(CANDIDATE, "verdict"))})}}));
}

TEST(MemoriesRecords, PageAndYears) {
    const json year = json::parse(R"({"year":2021,"count":3,"bytes":300,"photos":2,"videos":1})");
    expectMembers<MemoryYear>(year, {"year", "count", "bytes", "photos", "videos"}, {});
    const json page = {{"onThisDay", json::array()},
                       {"years", json::array({year})},
                       {"ilvo", json::array()},
                       {"yearFiles", json::array({FILE_RECORD})}};
    expectMembers<MemoriesPage>(page, {"onThisDay", "years", "ilvo", "yearFiles"}, {});
    // A year without `videos` sinks the page; it is neither skipped nor filled with 0.
    EXPECT_FALSE(decodes<MemoriesPage>(with(page, "years", json::array({without(year, "videos")}))));

    const auto a = JsonDecode::decode<MemoryYear>(year);
    auto b = a;
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b));
    // Changing the bytes from 300 to 301 with the year left alone must break equality, so the year
    // by itself is not the identity.
    b.bytes = 301;
    EXPECT_NE(a, b);
}

TEST(RuleRecords, RulesTestsAndSkipped) {
    // The J in the delimiter is needed: the notes end in a bracket followed by a quote, which
    // would close a plain raw string in the middle of the text.
    const json builtin = json::parse(R"J([
        {"id":0,"kind":"protect","pattern":"/etc","note":"System location (built in)","builtin":true,"mode":"glob","threshold":null},
        {"id":0,"kind":"protect","pattern":"/boot","note":"System location (built in)","builtin":true,"mode":"glob","threshold":null},
        {"id":0,"kind":"protect","pattern":"/bin","note":"System location (built in)","builtin":true,"mode":"glob","threshold":null},
        {"id":0,"kind":"protect","pattern":"/sbin","note":"System location (built in)","builtin":true,"mode":"glob","threshold":null},
        {"id":0,"kind":"protect","pattern":"/usr","note":"System location (built in)","builtin":true,"mode":"glob","threshold":null},
        {"id":0,"kind":"protect","pattern":"/var","note":"System location (built in)","builtin":true,"mode":"glob","threshold":null},
        {"id":0,"kind":"protect","pattern":"/opt","note":"System location (built in)","builtin":true,"mode":"glob","threshold":null}])J");
    const auto rules = JsonDecode::decode<QList<Rule>>(builtin);
    // The seven built-in rules all have id 0, so the id can't tell them apart. uid() joins id,
    // kind and pattern, as in "0-protect-/etc"; a uid made from the id alone would leave one entry
    // in this set.
    QSet<QString> uids;
    for (const Rule& r : rules) uids.insert(r.uid());
    EXPECT_EQ(uids.size(), 7);
    EXPECT_EQ(rules[0].uid(), QStringLiteral("0-protect-/etc"));
    EXPECT_FALSE(rules[0].threshold.has_value());

    const json semantic =
        json::parse(R"({"id":12,"kind":"flag","pattern":"tax papers","note":null,"builtin":false,
        "mode":"semantic","threshold":0.42})");
    // `mode` and `threshold` may be missing, so a rule that carries neither still decodes.
    expectMembers<Rule>(semantic, {"id", "kind", "pattern", "builtin"}, {"note", "mode", "threshold"});
    const auto s = JsonDecode::decode<Rule>(semantic);
    EXPECT_EQ(s.mode, QStringLiteral("semantic"));
    EXPECT_EQ(s.threshold, 0.42);
    // The note is the single difference between the two, so an edit to a note must make the rules
    // unequal although the uid stays the same.
    auto noted = s;
    noted.note = QStringLiteral("mine");
    EXPECT_NE(s, noted);

    expectMembers<RuleTest>(json::parse(R"({"excluded":false,"protected":true,"flagged":false})"),
                            {"excluded", "protected", "flagged"}, {});
    // As with FileItem, the JSON name `protected` has to reach a field with another name.
    EXPECT_TRUE(JsonDecode::decodeText<RuleTest>(R"({"excluded":false,"protected":true,"flagged":false})")
                    .isProtected);
    expectMembers<SkippedItem>(json::parse(R"({"path":"/mnt/x","reason":"other volume"})"),
                               {"path", "reason"}, {});
}

TEST(SavingsRecords, SummaryMembers) {
    const json part =
        json::parse(R"({"total":0,"removed":0,"shrunk_media":0,"shrunk_docs":0,"shrunk_photos":0,
        "by_source":{}})");
    json summary = part;
    // The summary starts as a copy of `part` and then nests `part` itself, so the totals of the
    // month have the same members as the overall ones and are decoded on their own.
    summary["this_month"] = part;
    summary["month_start"] = 1700000000.0;
    summary["first_at"] = nullptr;
    expectMembers<SavingsSummary>(
        summary,
        {"total", "removed", "shrunk_media", "shrunk_docs", "shrunk_photos", "by_source", "this_month"},
        {"first_at"});
    // Checked apart from the summary, because `first_at` belongs to the outer record and a part
    // must decode without it.
    expectMembers<SavingsSummary::Part>(
        part, {"total", "removed", "shrunk_media", "shrunk_docs", "shrunk_photos", "by_source"}, {});
    const auto empty = JsonDecode::decode<SavingsSummary>(summary);
    EXPECT_TRUE(empty.bySource.isEmpty() && empty.thisMonth.bySource.isEmpty());
    EXPECT_FALSE(empty.firstAt.has_value());
    // The values of the map are held to the same strict types: "3000" in quotes is not read as a
    // number.
    EXPECT_FALSE(decodes<SavingsSummary>(with(summary, "by_source", {{"cleanup", "3000"}})));

    // Changes the outer totals and leaves `this_month` at zero. The sources are looked up by name,
    // so their order in the reply has no effect.
    const auto shrunk = JsonDecode::decode<SavingsSummary>(
        with(with(summary, "shrunk_media", 3000), "by_source", {{"manual", 5}, {"cleanup", 3000}}));
    EXPECT_EQ(shrunk.shrunkMedia, 3000);
    EXPECT_EQ(shrunk.bySource.value(QStringLiteral("manual")), 5);
}

TEST(PileRecords, PileMembersAndIdentity) {
    const json pile = json::parse(R"({"verdict":"trash","pile":"copies","count":2,"bytes":20,"ilvoRemove":1,
        "ilvoKeep":0,"ilvoUnsure":0,"sample":["/a","/b"]})");
    expectMembers<Pile>(
        pile, {"verdict", "pile", "count", "bytes", "ilvoRemove", "ilvoKeep", "ilvoUnsure", "sample"}, {});
    const auto p = JsonDecode::decode<Pile>(pile);
    // The id joins verdict and pile name, since the same pile name may turn up under more than one
    // verdict.
    EXPECT_EQ(p.id(), QStringLiteral("trash/copies"));
    auto other = p;
    // The id stays "trash/copies" while the sample grows, yet the piles must differ. The set
    // therefore keeps two entries, and code that wants one entry for each pile has to key on id().
    other.sample.append(QStringLiteral("/c"));
    EXPECT_NE(p, other);
    EXPECT_EQ(QSet<Pile>({p, other, p}).size(), 2);
}

}  // namespace
