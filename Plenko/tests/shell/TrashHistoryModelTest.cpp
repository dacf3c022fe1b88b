// The History page's Trash tab over the real core and the real Trash on the test's home,
// after files were really moved there: the batch titles and lines, one open batch at a time
// (a late answer for another batch is dropped), Put Back once per batch at a time, the rows'
// icons after a partial put-back, a reload after the index changed; the path display rule.
#include <gtest/gtest.h>

#include <QCoroTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

#include "AppState.h"
#include "BuiltState.h"
#include "Core.h"
#include "KeepAwake.h"
#include "PathLabel.h"
#include "TestMain.h"
#include "TrashActions.h"
#include "TrashHistoryModel.h"

namespace {

class NoKeepAwake final : public KeepAwake {
  public:
    Token begin(const QString&) override { return 1; }
    void end(Token) override {}
};

using Role = TrashHistoryModel::Role;

QVariant at(const TrashHistoryModel& m, int row, Role role) {
    return m.data(m.index(row), int(role));
}

class TrashHistory : public ::testing::Test {
  protected:
    void SetUp() override {
        AppRoot::Deps deps;
        deps.keepAwake = &keepAwake;
        state.reset(std::make_unique<AppRoot>(std::move(deps)));
        ASSERT_FALSE(state->hasError()) << state->errorText().toStdString();
        dir = QDir::homePath() + QStringLiteral("/History");
    }

    // Trashes `paths` as one batch and gives the batch's id.
    QString trash(const QStringList& paths) {
        QList<TrashItem> items;
        for (const QString& p : paths) items.append({p, QFileInfo(p).size()});
        TestEnv::waitFor(state->trashActions()->performTrash(TrashRequest(items, QStringLiteral("manual"))));
        EXPECT_FALSE(state->hasError()) << state->errorText().toStdString();
        return state->toast() && state->toast()->undoBatch ? *state->toast()->undoBatch : QString();
    }

    // Runs a reload and waits for its answer to be shown (which may happen inside the call,
    // when the core answers before the call has finished).
    void loaded(TrashHistoryModel& m, const std::function<void()>& action, int line) {
        SCOPED_TRACE(line);
        QSignalSpy spy(&m, &TrashHistoryModel::loaded);
        action();
        ASSERT_TRUE(!spy.isEmpty() || spy.wait(20000));
    }

    // Over the state's own put-back, which starts once `held` is false.
    std::unique_ptr<TrashHistoryModel> model() {
        return std::make_unique<TrashHistoryModel>(
            Core::shared(), [this](QString batch) { return undo(this, std::move(batch)); });
    }
    static QCoro::Task<void> undo(TrashHistory* self, QString batch) {
        ++self->undos;
        while (self->held) co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        co_await self->state->trashActions()->undo(std::move(batch));
    }

    NoKeepAwake keepAwake;
    BuiltState state;
    int undos = 0;
    bool held = false;
    QString dir;
};

TEST_F(TrashHistory, BatchesOpenOneAtATimeAndPutBack) {
    const QString one = trash({TestEnv::writeFile(dir + QStringLiteral("/solo.bin"), QByteArray(3000, 'x'))});
    QStringList five;
    for (int i = 0; i < 5; ++i)
        five.append(
            TestEnv::writeFile(dir + QStringLiteral("/f%1.dat").arg(i), QByteArray(1000 * (i + 1), 'x')));
    const QString many = trash(five);
    ASSERT_FALSE(one.isEmpty());
    ASSERT_FALSE(many.isEmpty());

    auto m = model();
    loaded(
        *m, [&] { m->reload(); }, __LINE__);
    ASSERT_EQ(m->rowCount(), 2);
    EXPECT_FALSE(m->isEmpty());
    // Newest first; the largest item names the batch.
    EXPECT_EQ(at(*m, 0, Role::Title).toString(), QStringLiteral("f4.dat and 4 more"));
    EXPECT_EQ(at(*m, 1, Role::Title).toString(), QStringLiteral("solo.bin"));
    EXPECT_TRUE(at(*m, 0, Role::Detail).toString().startsWith(QStringLiteral("15 KB · ")));
    EXPECT_EQ(at(*m, 0, Role::Samples).toStringList().size(), 3);
    EXPECT_FALSE(at(*m, 0, Role::IsRestored).toBool());

    // Opening the single batch, then the big one before the first answer: only the big one's rows.
    m->toggle(one);
    m->toggle(many);
    ASSERT_TRUE(QTest::qWaitFor([&] { return m->rowCount() == 7; }, 20000));
    QTest::qWait(100);  // the first batch's late answer, if any, must change nothing
    EXPECT_EQ(m->expandedBatch(), many);
    ASSERT_EQ(m->rowCount(), 2 + 5);
    EXPECT_TRUE(at(*m, 0, Role::IsOpen).toBool());
    EXPECT_FALSE(at(*m, 5, Role::IsBatch).toBool());
    EXPECT_TRUE(at(*m, 6, Role::IsBatch).toBool());  // the other batch, closed
    EXPECT_EQ(at(*m, 1, Role::PathText).toString(), PathLabel::text(five[0]));
    EXPECT_TRUE(at(*m, 1, Role::PathText).toString().startsWith(QStringLiteral("~/")));
    EXPECT_EQ(at(*m, 1, Role::Icon).toString(), QStringLiteral("trash"));
    EXPECT_EQ(at(*m, 1, Role::SizeText).toString(), QStringLiteral("1 KB"));

    // A partial put-back from outside (one file's place is taken, so it stays in the Trash),
    // then the reload that the index change brings.
    TestEnv::writeFile(five[2], QByteArray(10, 'x'));
    QSignalSpy done(m.get(), &TrashHistoryModel::putBackFinished);
    held = true;
    m->putBack(many);
    m->putBack(many);  // a second press while the first runs does nothing
    EXPECT_TRUE(at(*m, 0, Role::IsBusy).toBool());
    held = false;
    ASSERT_TRUE(done.wait(20000));
    QTest::qWait(20);
    EXPECT_EQ(done.size(), 1);
    EXPECT_EQ(undos, 1);
    EXPECT_TRUE(state->hasError());  // the taken place is reported by the put-back itself
    loaded(
        *m, [&] { m->reload(); }, __LINE__);
    EXPECT_FALSE(at(*m, 0, Role::IsBusy).toBool());
    EXPECT_FALSE(at(*m, 0, Role::IsRestored).toBool());
    // The row tells what is still in the Trash: the one file left, its size, and how many are back.
    EXPECT_EQ(at(*m, 0, Role::Title).toString(), QStringLiteral("f2.dat"));
    EXPECT_TRUE(at(*m, 0, Role::Detail).toString().startsWith(QStringLiteral("3 KB · 4 of 5 put back · ")))
        << at(*m, 0, Role::Detail).toString().toStdString();
    EXPECT_EQ(at(*m, 0, Role::Samples).toStringList().size(), 3);
    EXPECT_TRUE(at(*m, 0, Role::Samples).toStringList().first().endsWith(u"f2.dat"));
    EXPECT_NE(at(*m, 0, Role::Samples).toStringList().first(), five[2]) << "its place in the Trash";
    EXPECT_EQ(at(*m, 1, Role::Icon).toString(), QStringLiteral("arrow.uturn.backward.circle.fill"));
    EXPECT_EQ(at(*m, 3, Role::Icon).toString(), QStringLiteral("trash"));
    EXPECT_TRUE(at(*m, 1, Role::IsRestored).toBool());

    // The whole single batch back: "Put back".
    QFile::remove(five[2]);
    TestEnv::waitFor(state->trashActions()->undo(one));
    loaded(
        *m, [&] { m->reload(); }, __LINE__);
    EXPECT_TRUE(at(*m, 6, Role::IsRestored).toBool());
    EXPECT_EQ(at(*m, 6, Role::Title).toString(), QStringLiteral("solo.bin"));
    EXPECT_TRUE(at(*m, 6, Role::Detail).toString().startsWith(QStringLiteral("3 KB · ")))
        << "all of it back: what was put back";
    EXPECT_TRUE(QFileInfo::exists(dir + QStringLiteral("/solo.bin")));

    // Closing drops the rows; opening again reads them anew.
    m->toggle(many);
    EXPECT_EQ(m->rowCount(), 2);
    EXPECT_TRUE(m->items().isEmpty());
    m->toggle(many);
    ASSERT_TRUE(QTest::qWaitFor([&] { return m->rowCount() == 7; }, 10000));
}

TEST(TrashHistoryText, DetailAndPathLabel) {
    TrashBatch undated;
    undated.bytes = 1500;
    EXPECT_EQ(TrashHistoryModel::detail(undated), QStringLiteral("2 KB · —"));
    const QString home = QDir::homePath();
    const struct {
        QString path;
        QString text;
    } cases[] = {
        {QStringLiteral("photos://0A1B2C3D-0000-0000-0000-000000000001/IMG_1.HEIC"),
         QStringLiteral("Photos › IMG_1.HEIC")},
        {home + QStringLiteral("/Music/a.mp3"), QStringLiteral("~/Music/a.mp3")},
        {home, QStringLiteral("~")},
        {home + QStringLiteral("x/a.mp3"), home + QStringLiteral("x/a.mp3")},  // a neighbour of home
        {QStringLiteral("/srv/a"), QStringLiteral("/srv/a")},
    };
    for (const auto& c : cases) EXPECT_EQ(PathLabel::text(c.path), c.text) << c.path.toStdString();
}

}  // namespace
