// The History page's Shrunk tab over the real core with "edit_record" rows and real files:
// the nine statuses, the saving in percent, Compare, Quick Look or nothing, Undo refused
// while it runs and for a row with nothing left, Undo All of a batch never opened; a Photos
// row with and without the copy in the library.
#include <gtest/gtest.h>

#include <QCoroTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>
#include <nlohmann/json.hpp>

#include "Core.h"
#include "EditHistoryModel.h"
#include "TestMain.h"

namespace {

using Role = EditHistoryModel::Role;
using json = nlohmann::json;

TEST(EditHistoryText, StatusesAndPercent) {
    EditItem photo;
    photo.original = QStringLiteral("photos://A/L0/001/IMG_1.HEIC");
    EditItem file;
    file.original = QStringLiteral("/d/a.mov");
    file.output = QStringLiteral("/d/a.mp4");
    const QString trashed = QStringLiteral("/h/.local/share/Trash/files/a.mov");
    const auto with = [](EditItem e, bool undone, std::optional<QString> t) {
        e.undone = undone;
        e.trashed = std::move(t);
        return e;
    };
    using Found = EditHistoryModel::Found;
    const struct {
        EditItem item;
        Found found;
        const char* status;
    } cases[] = {
        {with(photo, true, trashed),
         {true, true, {}},
         "Undone: smaller copy removed; recover the original from the library's Recently Deleted folder "
         "with plenko-photos recover"},
        {with(photo, false, trashed), {true, true, {}}, "In Photos. Original in Recently Deleted (30 days)"},
        {with(photo, false, {}), {true, false, {}}, "In Photos, next to the original (it wasn't deleted)"},
        {with(file, true, trashed), {false, false, {}}, "Undone, original back in place"},
        {with(file, true, {}), {false, false, file.original}, "Undone, smaller copy moved to the Trash"},
        {with(file, false, {}),
         {false, false, file.original},
         "Compressed file has since been moved or deleted"},
        {with(file, false, {}), {false, true, file.original}, "Original kept"},
        {with(file, false, {}), {false, true, {}}, "Original has since been moved or deleted"},
        {with(file, false, trashed), {false, true, trashed}, "Original is in the Trash (restorable)"},
        {with(file, false, trashed), {false, true, {}}, "Original no longer in the Trash"},
    };
    for (const auto& c : cases) EXPECT_EQ(EditHistoryModel::status(c.item, c.found).toStdString(), c.status);

    const struct {
        qint64 before, after;
        const char* text;
    } percents[] = {
        {1000, 380, "−62%"}, {8, 1, "−88%"}, {1000, 995, "−1%"}, {0, 5, "−0%"}, {1000, 1500, "+50%"}};
    for (const auto& p : percents)
        EXPECT_EQ(EditHistoryModel::percent(p.before, p.after).toStdString(), p.text)
            << p.before << " " << p.after;
}

class EditHistory : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { Core::shared().open(); }

    void SetUp() override { dir = TestEnv::freshDir(QStringLiteral("Edits")); }

    void record(const QString& batch, const json& items) {
        json request = {{"op", "edit_record"}, {"batch", batch.toStdString()}, {"items", items}};
        TestEnv::waitFor(Core::shared().run(std::move(request)));
    }

    std::unique_ptr<EditHistoryModel> model(bool photoCopiesExist = true) {
        return std::make_unique<EditHistoryModel>(
            Core::shared(), [this](QList<EditItem> items) { return hold(this, std::move(items)); },
            [photoCopiesExist](const QString&) { return photoCopiesExist; });
    }

    // Records an undo and keeps it running until `release` is set.
    static QCoro::Task<void> hold(EditHistory* self, QList<EditItem> items) {
        self->undos.append(items);
        while (!self->release) co_await QCoro::sleepFor(std::chrono::milliseconds(5));
    }

    int find(const EditHistoryModel& m, const QString& name) {
        for (int r = 0; r < m.rowCount(); ++r)
            if (m.data(m.index(r), int(Role::Name)).toString() == name) return r;
        return -1;
    }

    // Runs `action` and waits until the model has shown `answers` times (an opened batch
    // shows once at once and once with its files); an answer may come inside the call.
    void waitLoaded(EditHistoryModel& m, const std::function<void()>& action, int answers = 1) {
        QSignalSpy spy(&m, &EditHistoryModel::loaded);
        action();
        ASSERT_TRUE(QTest::qWaitFor([&] { return spy.size() >= answers; }, 20000));
    }

    QString dir;
    QList<QList<EditItem>> undos;
    bool release = false;
};

TEST_F(EditHistory, RowsButtonsAndUndo) {
    const QString batch = QStringLiteral("edits-") + QFileInfo(dir).fileName();
    const QString kept = TestEnv::writeFile(dir + QStringLiteral("/kept.mov"), QByteArray(1000, 'x'));
    const QString keptOut = TestEnv::writeFile(dir + QStringLiteral("/kept-small.mp4"), QByteArray(380, 'x'));
    const QString gone = dir + QStringLiteral("/gone.wav");
    record(batch, json::array({
                      {{"original", kept.toStdString()},
                       {"output", keptOut.toStdString()},
                       {"before", 1000},
                       {"after", 380}},
                      {{"original", gone.toStdString()},
                       {"output", (dir + QStringLiteral("/gone.m4a")).toStdString()},
                       {"before", 0},
                       {"after", 10},
                       {"detail", "AAC 128k"}},
                      {{"original", "photos://0A1B2C3D-0000-0000-0000-000000000001/L0/001/IMG_1.HEIC"},
                       {"output", "photos://0A1B2C3D-0000-0000-0000-000000000002/L0/001/IMG_1.HEIC"},
                       {"before", 4000},
                       {"after", 1000},
                       {"kind", "photos"}},
                  }));

    auto m = model();
    waitLoaded(*m, [&] { m->reload(); });
    ASSERT_GE(m->rowCount(), 1);
    EXPECT_EQ(m->data(m->index(0), int(Role::Title)).toString(), QStringLiteral("3 files · 5 KB → 1 KB"));
    // No original went: the three take space beside them and saved none.
    EXPECT_EQ(m->data(m->index(0), int(Role::Saved)).toString(), QString());
    EXPECT_EQ(m->data(m->index(0), int(Role::Copies)).toString(),
              QStringLiteral("The copies take 1 KB, originals kept"));

    // Undo All on a batch never opened reads its files first and undoes them all.
    m->undoBatch(batch);
    m->undoBatch(batch);  // while it runs: refused
    ASSERT_TRUE(QTest::qWaitFor([&] { return !undos.isEmpty(); }, 10000));
    QTest::qWait(20);
    ASSERT_EQ(undos.size(), 1);
    EXPECT_EQ(undos[0].size(), 3);
    release = true;
    // The batch stays busy until its undo has ended; a row's undo before that is refused.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m->data(m->index(0), int(Role::IsBusy)).toBool(); }, 20000));

    waitLoaded(
        *m, [&] { m->toggle(batch); }, 2);
    const int keptRow = find(*m, QStringLiteral("kept.mov"));
    const int goneRow = find(*m, QStringLiteral("gone.wav"));
    const int photoRow = find(*m, QStringLiteral("IMG_1.HEIC"));
    ASSERT_GE(keptRow, 0);
    ASSERT_GE(goneRow, 0);
    ASSERT_GE(photoRow, 0);
    const auto at = [&](int row, Role role) { return m->data(m->index(row), int(role)); };

    EXPECT_EQ(at(keptRow, Role::Status).toString(), QStringLiteral("Original kept"));
    EXPECT_EQ(at(keptRow, Role::Action).toString(), QStringLiteral("Compare"));
    EXPECT_EQ(m->quickLookPaths(keptRow), (QStringList{kept, keptOut}));
    EXPECT_EQ(m->quickLookCurrent(keptRow), keptOut);
    EXPECT_EQ(at(keptRow, Role::Percent).toString(), QStringLiteral("−62%"));
    EXPECT_EQ(at(keptRow, Role::RevealOutputText).toString(), QStringLiteral("Reveal Compressed File"));
    EXPECT_EQ(at(keptRow, Role::RevealOriginalText).toString(), QStringLiteral("Reveal Original"));
    EXPECT_TRUE(at(keptRow, Role::CanUndo).toBool());

    EXPECT_EQ(at(goneRow, Role::Status).toString(),
              QStringLiteral("Compressed file has since been moved or deleted"));
    EXPECT_EQ(at(goneRow, Role::Action).toString(), QString());
    EXPECT_EQ(at(goneRow, Role::BeforePath).toString(), QString());  // both pictures: the question mark
    EXPECT_EQ(at(goneRow, Role::AfterPath).toString(), QString());
    EXPECT_EQ(at(goneRow, Role::Percent).toString(), QStringLiteral("−0%"));
    EXPECT_EQ(at(goneRow, Role::ItemDetail).toString(), QStringLiteral("AAC 128k"));
    EXPECT_FALSE(at(goneRow, Role::CanUndo).toBool());

    EXPECT_EQ(at(photoRow, Role::Action).toString(), QStringLiteral("Quick Look"));
    EXPECT_EQ(at(photoRow, Role::RevealOutputText).toString(), QStringLiteral("Open Photos"));
    EXPECT_TRUE(at(photoRow, Role::CanUndo).toBool());

    // A row's undo: once while it runs, never for a row with nothing left.
    release = false;
    m->undoRow(keptRow);
    m->undoRow(keptRow);
    m->undoRow(goneRow);
    ASSERT_TRUE(QTest::qWaitFor([&] { return undos.size() == 2; }, 20000));
    EXPECT_TRUE(at(keptRow, Role::IsBusy).toBool());
    QTest::qWait(20);
    EXPECT_EQ(undos.size(), 2);
    EXPECT_EQ(undos[1].size(), 1);
    EXPECT_EQ(undos[1][0].original, kept);
    release = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !at(keptRow, Role::IsBusy).toBool(); }, 20000));

    // With library access, a Photos copy that is gone: no Quick Look and no Undo.
    auto withoutCopies = model(false);
    waitLoaded(*withoutCopies, [&] { withoutCopies->reload(); });
    waitLoaded(
        *withoutCopies, [&] { withoutCopies->toggle(batch); }, 2);
    const int r = find(*withoutCopies, QStringLiteral("IMG_1.HEIC"));
    ASSERT_GE(r, 0);
    EXPECT_EQ(withoutCopies->data(withoutCopies->index(r), int(Role::Action)).toString(), QString());
    EXPECT_FALSE(withoutCopies->data(withoutCopies->index(r), int(Role::CanUndo)).toBool());
}

// Copies saved next to their originals were counted as saved space ("−515 KB" in green) though
// the originals stayed and the copies added to the disk. Only edits that replaced their
// original count as saved; the copies say what they take, as the Shrink page's footer does.
TEST_F(EditHistory, OnlyReplacedOriginalsCountAsSaved) {
    // Still in the Trash, as a replaced original is until the Trash is emptied.
    const std::string trashed = TestEnv::writeFile(dir + QStringLiteral("/Trash/x"), "x").toStdString();
    const auto edit = [&](const char* name, qint64 before, qint64 after, bool replaced) {
        json e = {{"original", (dir + QLatin1Char('/') + QLatin1String(name)).toStdString()},
                  {"output", (dir + QStringLiteral("/small-") + QLatin1String(name)).toStdString()},
                  {"before", before},
                  {"after", after}};
        if (replaced) e["trashed"] = trashed;
        return e;
    };
    const struct {
        const char* batch;
        json items;
        const char* title;
        const char* saved;
        const char* copies;
    } cases[] = {
        {"copies",
         json::array({edit("a.mov", 2'000'000, 1'700'000, false), edit("b.jpg", 1'200'000, 1'000'000, false),
                      edit("c.png", 15'000, 5'000, false)}),
         "3 files · 3.2 MB → 2.7 MB", "", "The copies take 2.7 MB, originals kept"},
        {"one copy", json::array({edit("d.mov", 900'000, 300'000, false)}), "1 file · 900 KB → 300 KB", "",
         "The copy takes 300 KB, original kept"},
        {"replaced", json::array({edit("e.mov", 5'000'000, 2'000'000, true)}), "1 file · 5 MB → 2 MB",
         "−3 MB", ""},
        {"both",
         json::array({edit("f.mov", 4'000'000, 1'000'000, true), edit("g.jpg", 3'000'000, 2'500'000, false),
                      edit("h.jpg", 2'000'000, 1'500'000, true)}),
         "3 files · 9 MB → 5 MB", "−3.5 MB", "The copy takes 2.5 MB, original kept"},
        {"grew", json::array({edit("i.png", 1'000, 1'400, true)}), "1 file · 1 KB → 1 KB", "+400 bytes", ""},
    };
    const QString suffix = QLatin1Char('-') + QFileInfo(dir).fileName();
    for (const auto& c : cases) record(QLatin1String(c.batch) + suffix, c.items);

    auto m = model();
    waitLoaded(*m, [&] { m->reload(); });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.batch);
        int row = -1;
        for (int r = 0; r < m->rowCount(); ++r)
            if (m->data(m->index(r), int(Role::Batch)).toString() == QLatin1String(c.batch) + suffix) row = r;
        ASSERT_GE(row, 0);
        const auto at = [&](Role role) { return m->data(m->index(row), int(role)).toString().toStdString(); };
        EXPECT_EQ(at(Role::Title), c.title);
        EXPECT_EQ(at(Role::Saved), c.saved);
        EXPECT_EQ(at(Role::Copies), c.copies);
    }
}

}  // namespace
