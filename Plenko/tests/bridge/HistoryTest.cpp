// The Trash-log and edit-log records: decoding, a batch's title, and where an edited file's
// unedited content is now.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <nlohmann/json.hpp>

#include "EditItem.h"
#include "JsonDecode.h"
#include "TestMain.h"
#include "TrashBatch.h"

using json = nlohmann::json;

namespace {

// Turns a decode into a yes or no that can sit in a table. A JsonError counts as a refusal; an
// exception of another type passes through and fails the test instead of passing for a rejected
// record.
template <class T>
bool decodes(const json& j) {
    try {
        JsonDecode::decode<T>(j);
        return true;
    } catch (const JsonError&) {
        return false;
    }
}

TEST(HistoryRecords, RequiredAndOptionalMembers) {
    struct Case {
        const char* what;
        // A plain function pointer is enough because every `decodes<T>` has the same signature, so
        // one table can mix the four record types.
        bool (*decode)(const json&);
        json value;
        bool ok;
    };
    // This base has no `left` member and still has to decode, so a batch can arrive without one.
    const json batch = json::parse(R"({"batch":"b1","count":2,"bytes":30,"at":5.5,"restored":false,
        "sample":[{"original":"/a","now":"/t/a"}]})");
    const json logItem = json::parse(R"({"id":1,"original":"/a","trashed":null,"size":10,"restored":true})");
    const json editBatch = json::parse(R"({"batch":"e1","at":1.0,"count":1,"before":100,"after":40,
        "action":"shrink","undone":false,"detail":null,"replaced":1,"replaced_before":100,
        "replaced_after":40})");
    const json editItem =
        json::parse(R"({"id":3,"original":"/a.jpg","output":"/a.jpg","before":100,"after":40,
        "detail":"JPEG q80","trashed":"/t/a.jpg","undone":false,"at":1.0,"action":"shrink"})");
    // `j` is taken by value, so erasing a key leaves the shared base record intact for the later
    // rows.
    auto without = [](json j, const char* key) {
        j.erase(key);
        return j;
    };
    // An optional member may be absent, but when it is there it must be well formed: a sample
    // entry without `now` and a numeric `trashed` both sink the whole record.
    const Case cases[] = {
        {"batch", decodes<TrashBatch>, batch, true},
        {"batch without sample", decodes<TrashBatch>, without(batch, "sample"), true},
        {"batch without restored", decodes<TrashBatch>, without(batch, "restored"), false},
        {"batch with a sample lacking now", decodes<TrashBatch>,
         json::parse(
             R"({"batch":"b","count":1,"bytes":1,"at":1,"restored":false,"sample":[{"original":"/a"}]})"),
         false},
        {"log item", decodes<TrashLogItem>, logItem, true},
        {"log item without size", decodes<TrashLogItem>, without(logItem, "size"), false},
        {"log item with a numeric trashed", decodes<TrashLogItem>,
         json::parse(R"({"id":1,"original":"/a","trashed":5,"size":1,"restored":true})"), false},
        {"edit batch", decodes<EditBatch>, editBatch, true},
        {"edit batch without detail", decodes<EditBatch>, without(editBatch, "detail"), true},
        {"edit batch without replaced", decodes<EditBatch>, without(editBatch, "replaced"), false},
        {"edit batch without the replaced sizes", decodes<EditBatch>, without(editBatch, "replaced_before"),
         false},
        {"edit item", decodes<EditItem>, editItem, true},
        {"edit item without trashed", decodes<EditItem>, without(editItem, "trashed"), true},
        {"edit item without action", decodes<EditItem>, without(editItem, "action"), false},
        {"edit item without output", decodes<EditItem>, without(editItem, "output"), false},
    };
    for (const Case& c : cases) EXPECT_EQ(c.decode(c.value), c.ok) << c.what;

    // The base carries `"trashed":null`, which must arrive as no value and not as an empty text.
    const auto item = JsonDecode::decode<TrashLogItem>(logItem);
    EXPECT_FALSE(item.trashed.has_value());
    auto edit = JsonDecode::decode<EditItem>(editItem);
    // Flipping one flag has to make the two items unequal, so `undone` must stay part of the
    // comparison.
    auto undone = edit;
    undone.undone = true;
    EXPECT_NE(edit, undone);
    EXPECT_EQ(edit, JsonDecode::decode<EditItem>(editItem));
    // Equal items must have equal hashes, or a hashed container could hold the same item twice.
    EXPECT_EQ(qHash(edit), qHash(JsonDecode::decode<EditItem>(editItem)));
}

// title() names the first sample entry by the last part of its path and counts the others: 1205
// items give "and 1,204 more", grouped in thousands. A trailing slash is skipped, so
// "/home/u/dir/" gives "dir". Without a sample, or with an empty one, the title is a bare count,
// singular for 1.
TEST(TrashBatchTitle, NamesTheLargestItem) {
    struct Case {
        qint64 count;
        std::optional<QList<TrashSample>> sample;
        QString title;
        std::optional<qint64> left = std::nullopt;  // not put back
    };
    const QList<TrashSample> one{{QStringLiteral("/home/u/Downloads/big.iso"), QStringLiteral("/t/big.iso")},
                                 {QStringLiteral("/home/u/small.txt"), QStringLiteral("/t/small.txt")}};
    const QList<TrashSample> photo{{QStringLiteral("photos://ABC-1/L0/001/IMG_0001.HEIC"), QString()}};
    // A `left` above zero takes the place of `count`: 54 trashed with 3 left gives "big.iso and 2
    // more". With 0 left the title goes back to `count`, 54 - 1 = 53 more, so a batch that was
    // fully put back still says what it held.
    const Case cases[] = {
        {1, one, QStringLiteral("big.iso")},
        {2, one, QStringLiteral("big.iso and 1 more")},
        {1205, one, QStringLiteral("big.iso and 1,204 more")},
        {3, photo, QStringLiteral("IMG_0001.HEIC and 2 more")},
        {1, std::nullopt, QStringLiteral("1 item")},
        {4, QList<TrashSample>{}, QStringLiteral("4 items")},
        {0, std::nullopt, QStringLiteral("0 items")},
        {1, QList<TrashSample>{{QStringLiteral("/home/u/dir/"), QString()}}, QStringLiteral("dir")},
        // Part put back: what is still in the Trash (named first in the sample).
        {54, one, QStringLiteral("big.iso"), 1},
        {54, one, QStringLiteral("big.iso and 2 more"), 3},
        {54, one, QStringLiteral("big.iso and 53 more"), 54},
        {54, one, QStringLiteral("big.iso and 53 more"), 0},  // all back: what was put back
        {54, std::nullopt, QStringLiteral("3 items"), 3},
    };
    for (const Case& c : cases) {
        TrashBatch b;
        b.count = c.count;
        b.sample = c.sample;
        b.left = c.left;
        EXPECT_EQ(b.title(), c.title) << c.title.toStdString();
    }
}

// The steps share one item and one folder and build on the files that earlier steps wrote or
// removed, so they can't be reordered on their own.
TEST(EditItemOriginalNow, FindsTheUneditedContent) {
    const QString dir = TestEnv::freshDir(QStringLiteral("edits"));
    const QString original = dir + QStringLiteral("/a.jpg");
    const QString beside = dir + QStringLiteral("/a.small.jpg");
    const QString trashed = dir + QStringLiteral("/trash-a.jpg");

    EditItem e;
    e.original = original;

    // The result was written beside the original, both are there.
    e.output = beside;
    TestEnv::writeFile(original, QByteArray("x"));
    TestEnv::writeFile(beside, QByteArray("x"));
    EXPECT_EQ(e.originalNow(), original);

    // Replaced in place, the unedited copy in the Trash.
    e.output = original;
    e.trashed = trashed;
    TestEnv::writeFile(trashed, QByteArray("x"));
    // The file at `original` is still there from the first step, but `output` now names the same
    // path, so it holds the edited content and the Trash copy has to win.
    EXPECT_EQ(e.originalNow(), trashed);

    // The Trash was emptied: what is at the path now (the edited file).
    QFile::remove(trashed);
    EXPECT_EQ(e.originalNow(), original);

    // Nothing left anywhere.
    QFile::remove(original);
    // `beside` still exists here and is not offered as a substitute. The answer is no value, not a
    // path without a file.
    EXPECT_EQ(e.originalNow(), std::nullopt);

    // Result beside, original gone, Trash copy present.
    e.output = beside;
    // The Trash copy was removed two steps earlier, so it is written again, while `original` stays
    // gone. `beside` is on disk but is the edited result, so it must not be returned.
    TestEnv::writeFile(trashed, QByteArray("x"));
    EXPECT_EQ(e.originalNow(), trashed);
}

}  // namespace
