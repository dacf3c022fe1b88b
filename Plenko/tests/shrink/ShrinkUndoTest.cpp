// Undoing shrinks on real files and the real Trash of the test's home, with a core that
// records what it is told: a copy beside its original, a replace with and without a new
// extension, the original's place taken, an emptied Trash, nothing left to undo, nine
// failures shown as eight lines; Photos copies through a fake library, declined or refused.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <cstring>
#include <nlohmann/json.hpp>

#include "../state/FakePhotosLibrary.h"
#include "Activity.h"
#include "AppState.h"
#include "Core.h"
#include "Defaults.h"
#include "DisplayPath.h"
#include "KeepAwake.h"
#include "ShrinkEngine.h"
#include "ShrinkFixture.h"
#include "TestMain.h"
#include "Trash.h"

namespace {

using json = nlohmann::json;

using shrinktest::NoKeepAwake;
using shrinktest::RecordingCore;

class ShrinkUndo : public ::testing::Test {
  protected:
    void SetUp() override {
        core = RecordingCore::make();
        dir = QDir::homePath() + QStringLiteral("/") +
              QString::fromUtf8(::testing::UnitTest::GetInstance()->current_test_info()->name());
        defaults = std::make_unique<Defaults>(dir + QStringLiteral("/settings.json"), QStringList{});
        activity = std::make_unique<Activity>(keepAwake, *defaults);
    }

    ShrinkEngine::UndoLinks links() {
        ShrinkEngine::UndoLinks l;
        l.core = core.get();
        l.trash = &Trash::system();
        l.photos = &photos;
        l.activity = activity.get();
        l.alert = [this](const QString& t) { alerts.append(t); };
        l.toast = [this](const QString& t) { toasts.append(t); };
        l.bumpRevision = [this] { ++revisions; };
        l.openURL = [this](const QUrl& u) { opened.append(u); };
        l.displayPath = [](const QString& p) { return displayPath(p); };
        return l;
    }

    // An edit whose original went to the Trash (as a shrink that replaced it leaves it).
    EditItem replaced(qint64 id, const QString& original, const QString& output) {
        TestEnv::writeFile(original, "original " + original.toUtf8());
        const Trash::Moved moved = Trash::system().moveToTrash(original);
        EXPECT_FALSE(moved.error.has_value());
        TestEnv::writeFile(output, "small");
        EditItem e;
        e.id = id;
        e.original = original;
        e.output = output;
        e.before = 1000;
        e.after = 5;
        e.trashed = moved.location;
        e.at = now();
        return e;
    }

    // The time the core records an edit at: now, in seconds.
    static double now() { return double(QDateTime::currentMSecsSinceEpoch()) / 1000; }

    std::vector<json> sent(const std::string& op) {
        std::vector<json> out;
        for (const json& j : RecordingCore::sent())
            if (j.value("op", "") == op) out.push_back(j);
        return out;
    }

    std::unique_ptr<Core> core;
    NoKeepAwake keepAwake;
    std::unique_ptr<Defaults> defaults;
    std::unique_ptr<Activity> activity;
    fake::FakePhotosLibrary photos;
    QString dir;
    QStringList alerts, toasts;
    QList<QUrl> opened;
    int revisions = 0;
};

TEST_F(ShrinkUndo, BesideReplaceAndReplaceInPlace) {
    // Beside: the original stays, the copy goes to the Trash.
    const QString kept = TestEnv::writeFile(dir + QStringLiteral("/clip.mov"), "big");
    EditItem beside;
    beside.id = 1;
    beside.original = kept;
    beside.output = TestEnv::writeFile(dir + QStringLiteral("/clip-small.mp4"), "small");
    beside.after = 5;
    beside.at = now();
    // Replaced with a new extension, and in place (the copy holds the original's path).
    EditItem renamed = replaced(2, dir + QStringLiteral("/song.wav"), dir + QStringLiteral("/song.m4a"));
    EditItem inPlace = replaced(3, dir + QStringLiteral("/photo.jpg"), dir + QStringLiteral("/photo.jpg"));
    EditItem alreadyUndone = beside;
    alreadyUndone.id = 4;
    alreadyUndone.undone = true;

    TestEnv::waitFor(ShrinkEngine::undo({beside, renamed, inPlace, alreadyUndone}, links()));

    EXPECT_EQ(TestEnv::readFile(kept), QByteArray("big"));
    EXPECT_FALSE(QFileInfo::exists(beside.output));
    EXPECT_FALSE(QFileInfo::exists(renamed.output));
    EXPECT_EQ(TestEnv::readFile(renamed.original), "original " + renamed.original.toUtf8());
    EXPECT_EQ(TestEnv::readFile(inPlace.original), "original " + inPlace.original.toUtf8());
    EXPECT_TRUE(alerts.isEmpty()) << alerts.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(toasts, QStringList{QStringLiteral("Undid 3 compressions")});
    EXPECT_EQ(revisions, 1);

    const auto record = sent("trash_record");
    ASSERT_EQ(record.size(), 1u);
    EXPECT_EQ(record[0]["source"], "shrink_original");
    EXPECT_TRUE(QString::fromStdString(record[0]["batch"]).endsWith(QStringLiteral("Z-undo")));
    ASSERT_EQ(record[0]["items"].size(), 3u);
    EXPECT_EQ(record[0]["items"][0]["original"], beside.output.toStdString());
    EXPECT_EQ(record[0]["items"][0]["size"], 5);
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(record[0]["items"][0]["trashed"])));
    const auto reindex = sent("reindex");
    ASSERT_EQ(reindex.size(), 1u);
    EXPECT_EQ(reindex[0]["paths"], json({renamed.original.toStdString(), inPlace.original.toStdString()}));
    const auto undone = sent("edit_undone");
    ASSERT_EQ(undone.size(), 1u);
    EXPECT_EQ(undone[0]["ids"], json({1, 2, 3}));
}

TEST_F(ShrinkUndo, TakenPlaceEmptiedTrashAndNothingLeft) {
    // Something new holds the original's name: nothing moves for that item.
    EditItem taken = replaced(1, dir + QStringLiteral("/a.wav"), dir + QStringLiteral("/a.m4a"));
    TestEnv::writeFile(taken.original, "newcomer");
    // The Trash was emptied, or no Trash place was recorded (in place, and with a new
    // extension): the copy is all that is left, so it stays and the item fails.
    EditItem emptied = replaced(2, dir + QStringLiteral("/b.wav"), dir + QStringLiteral("/b.m4a"));
    QFile::remove(*emptied.trashed);
    EditItem unrecorded = replaced(3, dir + QStringLiteral("/c.jpg"), dir + QStringLiteral("/c.jpg"));
    unrecorded.trashed.reset();
    EditItem renamed = replaced(4, dir + QStringLiteral("/d.wav"), dir + QStringLiteral("/d.flac"));
    renamed.trashed.reset();
    renamed.detail = QStringLiteral("FLAC (lossless) · tags kept · original moved to Trash");

    TestEnv::waitFor(ShrinkEngine::undo({taken, emptied, unrecorded, renamed}, links()));
    EXPECT_EQ(TestEnv::readFile(taken.original), QByteArray("newcomer"));
    EXPECT_EQ(TestEnv::readFile(taken.output), QByteArray("small"));
    EXPECT_TRUE(QFileInfo::exists(*taken.trashed));
    for (const EditItem& e : {emptied, unrecorded, renamed})
        EXPECT_EQ(TestEnv::readFile(e.output), QByteArray("small")) << e.output.toStdString();
    ASSERT_EQ(alerts.size(), 1);
    const QString kept =
        QStringLiteral(": the original is no longer in the Trash; the smaller copy was kept");
    const QString at = QStringLiteral("~/TakenPlaceEmptiedTrashAndNothingLeft/");
    EXPECT_EQ(alerts[0], QStringLiteral("Could not undo:\n") + at +
                             QStringLiteral("a.wav: a file named a.wav is already there\n") + at +
                             QStringLiteral("b.wav") + kept + QLatin1Char('\n') + at +
                             QStringLiteral("c.jpg") + kept + QLatin1Char('\n') + at +
                             QStringLiteral("d.wav") + kept);
    EXPECT_EQ(toasts, QStringList{QStringLiteral("Undid 0 compressions")});
    EXPECT_TRUE(sent("edit_undone").empty());
    EXPECT_TRUE(sent("trash_record").empty());
    EXPECT_TRUE(sent("reindex").empty());
    ASSERT_FALSE(activity->jobs().isEmpty());
    EXPECT_EQ(activity->jobs().front().state, Activity::State::failed);

    // Everything already undone: no job, no toast, no request.
    const qsizetype jobs = activity->jobs().size();
    taken.undone = true;
    TestEnv::waitFor(ShrinkEngine::undo({taken}, links()));
    EXPECT_EQ(activity->jobs().size(), jobs);
    EXPECT_EQ(toasts.size(), 1);
}

TEST_F(ShrinkUndo, NineFailuresShowEightLines) {
    QList<EditItem> items;
    for (int i = 0; i < 9; ++i) {
        EditItem e =
            replaced(i + 1, dir + QStringLiteral("/t%1.wav").arg(i), dir + QStringLiteral("/t%1.m4a").arg(i));
        TestEnv::writeFile(e.original, "taken");
        items.append(e);
    }
    TestEnv::waitFor(ShrinkEngine::undo(items, links()));
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_EQ(alerts[0].count(QLatin1Char('\n')), 8);  // the heading and eight lines
    EXPECT_TRUE(alerts[0].contains(QStringLiteral("t7.wav")));
    EXPECT_FALSE(alerts[0].contains(QStringLiteral("t8.wav")));
    EXPECT_EQ(toasts, QStringList{QStringLiteral("Undid 0 compressions")});
}

TEST_F(ShrinkUndo, PhotosCopiesAreDeletedFromTheLibrary) {
    EditItem a;
    a.id = 7;
    a.original = QStringLiteral("photos://0A1B2C3D-0000-0000-0000-000000000001/L0/001/IMG_1.HEIC");
    a.output = QStringLiteral("photos://0A1B2C3D-0000-0000-0000-000000000002/L0/001/IMG_1.HEIC");
    EditItem b = a;
    b.id = 8;
    b.output = QStringLiteral("photos://not-an-asset/IMG_2.HEIC");  // no identifier: not asked for

    TestEnv::waitFor(ShrinkEngine::undo({a, b}, links()));
    ASSERT_EQ(photos.changes.size(), 1);
    EXPECT_EQ(photos.changes[0], QStringList{QStringLiteral("0A1B2C3D-0000-0000-0000-000000000002/L0/001")});
    EXPECT_EQ(sent("edit_undone")[0]["ids"], json({7, 8}));
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_TRUE(alerts[0].startsWith(
        QStringLiteral("Removed 2 smaller copies from Photos. To get the originals back")));
    EXPECT_EQ(opened, QList<QUrl>{photos.app});
    EXPECT_EQ(revisions, 1);
    EXPECT_TRUE(toasts.isEmpty());  // no file items: no job and no toast

    // Declined: silent; refused otherwise: said; neither marks anything undone.
    photos.failure =
        PhotosError(PhotosError::Domain::photos, PhotosError::userCancelledCode, QStringLiteral("no"));
    TestEnv::waitFor(ShrinkEngine::undo({a}, links()));
    EXPECT_EQ(alerts.size(), 1);
    photos.failure = PhotosError(PhotosError::Domain::photos, 1, QStringLiteral("The library is locked"));
    TestEnv::waitFor(ShrinkEngine::undo({a}, links()));
    ASSERT_EQ(alerts.size(), 2);
    EXPECT_EQ(alerts[1], QStringLiteral("Could not undo in Photos: The library is locked"));
    EXPECT_EQ(sent("edit_undone").size(), 1u);
    EXPECT_EQ(revisions, 3);
}

// The fault: Undo moved whatever file held an edit's output name to the Trash, and a damaged
// index could name any file there: a document never shrunk, or the copy since edited by the
// user. Only the copy the shrink made, of its recorded size and unchanged since, is moved; an
// original that cannot go back keeps its copy where it is. Each other row is told with why.
TEST_F(ShrinkUndo, OnlyTheCopyTheShrinkMadeGoesToTheTrash) {
    const auto besideEdit = [&](qint64 id, const QString& name, const QByteArray& bytes) {
        EditItem e;
        e.id = id;
        e.original = TestEnv::writeFile(dir + QStringLiteral("/") + name + QStringLiteral(".wav"), "big");
        e.output = dir + QStringLiteral("/") + name + QStringLiteral(".m4a");
        if (!bytes.isNull()) TestEnv::writeFile(e.output, bytes);
        e.after = 5;
        e.at = now();
        return e;
    };
    // A document the user never shrank, named by the row.
    EditItem never = besideEdit(1, QStringLiteral("never"), "my thesis, chapter one");
    // The copy, since changed to other bytes of the same length.
    EditItem changed = besideEdit(2, QStringLiteral("changed"), "SMALL");
    QFile touched(changed.output);
    ASSERT_TRUE(touched.open(QIODevice::ReadWrite));
    ASSERT_TRUE(
        touched.setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime));
    touched.close();
    // A link of the right size, and a folder.
    EditItem linked = besideEdit(3, QStringLiteral("linked"), QByteArray());
    ASSERT_TRUE(QFile::link(TestEnv::writeFile(dir + QStringLiteral("/target"), "small"), linked.output));
    EditItem folder = besideEdit(4, QStringLiteral("folder"), QByteArray());
    ASSERT_TRUE(QDir().mkpath(folder.output));
    // No time recorded, and a path that climbs out of its folder.
    EditItem timeless = besideEdit(5, QStringLiteral("timeless"), "small");
    timeless.at = 0;
    EditItem climbing = besideEdit(6, QStringLiteral("climbing"), "small");
    climbing.output =
        dir + QStringLiteral("/../") + QFileInfo(dir).fileName() + QStringLiteral("/climbing.m4a");
    // A replace whose copy changed: the original stays in the Trash.
    EditItem replacedChanged = replaced(7, dir + QStringLiteral("/r.wav"), dir + QStringLiteral("/r.m4a"));
    TestEnv::writeFile(replacedChanged.output, "small and then some");
    // A replace whose original cannot go back: its copy is not moved either.
    EditItem unplaced = replaced(8, dir + QStringLiteral("/u.wav"), dir + QStringLiteral("/u.m4a"));
    unplaced.original = dir + QStringLiteral("/sub/../u.wav");
    // And one sound row, undone.
    EditItem sound = besideEdit(9, QStringLiteral("sound"), "small");

    TestEnv::waitFor(ShrinkEngine::undo(
        {never, changed, linked, folder, timeless, climbing, replacedChanged, unplaced, sound}, links()));

    EXPECT_EQ(TestEnv::readFile(never.output), "my thesis, chapter one");
    EXPECT_EQ(TestEnv::readFile(changed.output), "SMALL");
    EXPECT_TRUE(QFileInfo(linked.output).isSymLink());
    EXPECT_TRUE(QFileInfo(folder.output).isDir());
    EXPECT_EQ(TestEnv::readFile(timeless.output), "small");
    EXPECT_EQ(TestEnv::readFile(climbing.output), "small");
    EXPECT_EQ(TestEnv::readFile(replacedChanged.output), "small and then some");
    EXPECT_TRUE(QFileInfo::exists(*replacedChanged.trashed));
    EXPECT_FALSE(QFileInfo::exists(replacedChanged.original));
    EXPECT_EQ(TestEnv::readFile(unplaced.output), "small");
    EXPECT_TRUE(QFileInfo::exists(*unplaced.trashed));
    EXPECT_FALSE(QFileInfo::exists(dir + QStringLiteral("/sub")));
    EXPECT_FALSE(QFileInfo::exists(sound.output));

    const QString at = QStringLiteral("~/OnlyTheCopyTheShrinkMadeGoesToTheTrash/");
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_EQ(
        alerts[0],
        QStringLiteral("Could not undo:\n") + at + QStringLiteral("never.wav: ") + at +
            QStringLiteral("never.m4a is not the size the shrink made it (5 bytes); nothing was moved\n") +
            at + QStringLiteral("changed.wav: ") + at +
            QStringLiteral("changed.m4a was changed after the shrink; nothing was moved\n") + at +
            QStringLiteral("linked.wav: what is at ") + at +
            QStringLiteral("linked.m4a is not the smaller copy the shrink made; nothing was moved\n") + at +
            QStringLiteral("folder.wav: what is at ") + at +
            QStringLiteral("folder.m4a is not the smaller copy the shrink made; nothing was moved\n") + at +
            QStringLiteral("timeless.wav: the time of the shrink is not recorded, so ") + at +
            QStringLiteral("timeless.m4a cannot be told from another file; nothing was moved\n") + at +
            QStringLiteral("climbing.wav: the smaller copy's recorded place is not a plain full path; "
                           "nothing was moved\n") +
            at + QStringLiteral("r.wav: ") + at +
            QStringLiteral("r.m4a is not the size the shrink made it (5 bytes); nothing was moved\n") + at +
            QStringLiteral("sub/../u.wav: Its original place is not a plain full path"));
    EXPECT_EQ(toasts, QStringList{QStringLiteral("Undid 1 compression")});
    EXPECT_EQ(sent("edit_undone")[0]["ids"], json({9}));
    ASSERT_EQ(sent("trash_record").size(), 1u);
    EXPECT_EQ(sent("trash_record")[0]["items"].size(), 1u);
}

}  // namespace
