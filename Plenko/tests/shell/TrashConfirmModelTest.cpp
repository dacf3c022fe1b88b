// The trash confirmation's model: its texts for files, Photos items and both; the tiles and
// the overflow line; the protected check against the real core with a protect rule (Photos
// paths ignored, Skip Protected under a new id, everything protected, a failing check that
// keeps confirming off, Cancel without `done`, no second run while one is under way).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "Core.h"
#include "Fmt.h"
#include "HardLinks.h"
#include "TestMain.h"
#include "TrashConfirmModel.h"

namespace {

TrashRequest requestOf(int files, int photos, const QString& folder = QStringLiteral("/data")) {
    QList<TrashItem> items;
    for (int i = 0; i < files; ++i) items.append({folder + QStringLiteral("/f%1.txt").arg(i), 1000});
    for (int i = 0; i < photos; ++i)
        items.append({QStringLiteral("photos://0A1B2C3D-0000-0000-0000-%1/IMG_%2.HEIC")
                          .arg(i, 12, 10, QLatin1Char('0'))
                          .arg(i),
                      2000000});
    return TrashRequest(items, QStringLiteral("manual"));
}

TEST(TrashConfirmModel, TextsForFilesPhotosAndBoth) {
    const struct {
        int files, photos;
        const char* title;
        const char* icon;
        const char* filesText;
        const char* photosStart;
        const char* button;
    } cases[] = {
        {1, 0, "Move 1 item to the Trash?", "trash",
         "1 KB goes to the Trash. Until you empty the Trash, you can put it back from History.", "",
         "Move to Trash"},
        {0, 2, "Delete 2 items from Photos?", "photo.on.rectangle", "", "4 MB are deleted from the library",
         "Delete from Photos"},
        {3, 1, "Move 3 files to the Trash and delete 1 from Photos?", "trash",
         "3 files: 3 KB go to the Trash.", "1 photo or video from your photo library: 2 MB are deleted",
         "Move and Delete"},
        {3, 1500, "Move 3 files to the Trash and delete 1500 from Photos?", "trash", "3 files: 3 KB go",
         "1,500 photos and videos from your photo library: 3 GB are deleted", "Move and Delete"},
        {0, 0, "Move 0 items to the Trash?", "photo.on.rectangle", "", "", "Delete from Photos"},
    };
    Core core(CoreApi::real());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        TrashConfirmModel m(requestOf(c.files, c.photos), core, {});
        EXPECT_EQ(m.title().toStdString(), c.title);
        EXPECT_EQ(m.titleIcon().toStdString(), c.icon);
        EXPECT_EQ(m.filesText().left(int(std::strlen(c.filesText))).toStdString(), c.filesText);
        EXPECT_EQ(m.filesText().isEmpty(), c.files == 0);
        EXPECT_EQ(m.photosText().left(QString::fromUtf8(c.photosStart).size()),
                  QString::fromUtf8(c.photosStart));
        EXPECT_EQ(m.photosText().isEmpty(), c.photos == 0);
        if (c.photos > 0) {
            EXPECT_TRUE(m.photosText().endsWith(
                QStringLiteral("wait in its Recently Deleted folder for 30 days, where "
                               "plenko-photos recover puts them back. Plenko asks "
                               "you to confirm.")));
        }
        EXPECT_EQ(m.confirmText().toStdString(), c.button);
    }
}

TEST(TrashConfirmModel, LibraryFoldersTilesAndOverflow) {
    Core core(CoreApi::real());
    // A file inside a library folder is a Photos item wherever the folder lies.
    TrashConfirmModel inLibrary(
        TrashRequest({{QStringLiteral("/mnt/x/Old.photoslibrary/originals/A/a.jpg"), 5},
                      {QStringLiteral("/mnt/x/b.jpg"), 5}},
                     QStringLiteral("manual")),
        core, {});
    EXPECT_EQ(inLibrary.title(), QStringLiteral("Move 1 file to the Trash and delete 1 from Photos?"));

    TrashConfirmModel exact(requestOf(120, 0), core, {});
    EXPECT_EQ(exact.rowCount(), 120);
    EXPECT_EQ(exact.overflowText(), QString());
    TrashConfirmModel over(requestOf(119, 2), core, {});
    EXPECT_EQ(over.rowCount(), 120);
    EXPECT_EQ(over.overflowText(), QStringLiteral("…and 1 more"));
    const QModelIndex last = over.index(119);
    EXPECT_EQ(over.data(last, int(TrashConfirmModel::Role::Name)).toString(), QStringLiteral("IMG_0.HEIC"));
    EXPECT_EQ(over.data(last, int(TrashConfirmModel::Role::SizeText)).toString(), QStringLiteral("2 MB"));
}

// Over the real core on the test's home, with the protect rule "~/Keep/**" and one that
// covers every HEIC file's name (which the core also reports for Photos paths).
class ProtectedCheck : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        Core::shared().open();
        for (const char* pattern : {"~/Keep/**", "*.HEIC"}) {
            nlohmann::json rule = {{"op", "rule_add"}, {"kind", "protect"}, {"pattern", pattern}};
            TestEnv::waitFor(Core::shared().run(std::move(rule)));
        }
    }

    void checked(TrashConfirmModel& m) {
        QSignalSpy spy(&m, &TrashConfirmModel::checkChanged);
        m.check();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !m.checking(); }, 10000));
    }

    // Records each run and finishes it at once.
    TrashConfirmModel::Perform recorder() {
        return [this](TrashRequest r) -> QCoro::Task<void> { return record(this, std::move(r)); };
    }
    static QCoro::Task<void> record(ProtectedCheck* self, TrashRequest r) {
        self->runs.append(r);
        co_return;
    }

    const QString home = QDir::homePath();
    QList<TrashRequest> runs;
    QList<TrashRequest> dones;
};

TEST_F(ProtectedCheck, SkipProtectedKeepsOrderPhotosAndSourcesUnderANewId) {
    const QString kept1 = home + QStringLiteral("/Keep/a.txt");
    const QString kept2 = home + QStringLiteral("/Keep/deep/b.txt");
    const QString free1 = home + QStringLiteral("/Other/c.txt");
    const QString photo = QStringLiteral("photos://0A1B2C3D-0000-0000-0000-000000000001/IMG_1.HEIC");
    TrashRequest request({{kept1, 1}, {free1, 2}, {photo, 3}, {kept2, 4}}, QStringLiteral("duplicates"),
                         {{free1, QStringLiteral("caches")}});
    TrashConfirmModel m(request, Core::shared(), recorder(),
                        [this](const TrashRequest& r) { dones.append(r); });
    EXPECT_FALSE(m.canConfirm());  // not before the check has answered
    checked(m);
    EXPECT_EQ(m.checkError(), QString());
    EXPECT_EQ(m.protectedPaths(), (QSet<QString>{kept1, kept2}));
    EXPECT_EQ(m.protectedText(), QStringLiteral("2 of these are protected by your exceptions."));
    EXPECT_TRUE(m.data(m.index(0), int(TrashConfirmModel::Role::IsProtected)).toBool());
    EXPECT_FALSE(m.data(m.index(2), int(TrashConfirmModel::Role::IsProtected)).toBool());  // the Photos item
    EXPECT_TRUE(m.canSkipProtected());

    QSignalSpy finished(&m, &TrashConfirmModel::finished);
    m.skipProtected();
    m.skipProtected();  // while the first runs: ignored
    m.confirm();        // ignored as well
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dones.isEmpty(); }, 5000));
    ASSERT_EQ(runs.size(), 1);
    EXPECT_EQ(runs[0].items, (QList<TrashItem>{{free1, 2}, {photo, 3}}));
    EXPECT_NE(runs[0].id, request.id);
    EXPECT_EQ(runs[0].source, QStringLiteral("duplicates"));
    EXPECT_EQ(runs[0].sourceOf, request.sourceOf);
    ASSERT_EQ(dones.size(), 1);
    EXPECT_EQ(dones[0].id, request.id);  // `done` hears of the sheet's own request
    EXPECT_EQ(finished.size(), 1);
    EXPECT_FALSE(m.canSkipProtected());
}

// A clean-up plan's request names the copies it kept so that one of each stays; moving it
// without its protected items still names them.
TEST_F(ProtectedCheck, SkipProtectedKeepsTheCopiesThePlanKept) {
    const QString guarded = home + QStringLiteral("/Keep/a.txt");
    const QString free1 = home + QStringLiteral("/Other/c.txt");
    TrashRequest request({{guarded, 1}, {free1, 2}}, QStringLiteral("cleanup"));
    request.kept = {home + QStringLiteral("/VMs/disk.iso"), home + QStringLiteral("/Music/song.mp3")};
    TrashConfirmModel m(request, Core::shared(), recorder(),
                        [this](const TrashRequest& r) { dones.append(r); });
    checked(m);
    EXPECT_EQ(m.protectedPaths(), (QSet<QString>{guarded}));
    m.skipProtected();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dones.isEmpty(); }, 5000));
    ASSERT_EQ(runs.size(), 1);
    EXPECT_EQ(runs[0].items, (QList<TrashItem>{{free1, 2}}));
    EXPECT_EQ(runs[0].kept, request.kept);
}

TEST_F(ProtectedCheck, EverythingProtectedRunsAnEmptyRequestAndConfirmRunsAll) {
    const QString a = home + QStringLiteral("/Keep/x.txt");
    const QString b = home + QStringLiteral("/Keep/y.txt");
    TrashRequest request({{a, 1}, {b, 1}}, QStringLiteral("manual"));
    {
        TrashConfirmModel m(request, Core::shared(), recorder(),
                            [this](const TrashRequest& r) { dones.append(r); });
        checked(m);
        m.skipProtected();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !dones.isEmpty(); }, 5000));
        ASSERT_EQ(runs.size(), 1);
        EXPECT_TRUE(runs[0].items.isEmpty());
        EXPECT_EQ(dones[0].id, request.id);
    }
    TrashConfirmModel m(request, Core::shared(), recorder());
    checked(m);
    m.confirm();
    ASSERT_TRUE(QTest::qWaitFor([&] { return runs.size() == 2; }, 5000));
    EXPECT_EQ(runs[1].items, request.items);
    EXPECT_EQ(runs[1].id, request.id);
}

TEST_F(ProtectedCheck, CancelCallsNoDone) {
    {
        TrashConfirmModel m(requestOf(2, 0, home + QStringLiteral("/Keep")), Core::shared(), recorder(),
                            [this](const TrashRequest& r) { dones.append(r); });
        checked(m);
        EXPECT_EQ(m.protectedCount(), 2);
    }  // the sheet closed without a confirmation
    QTest::qWait(50);
    EXPECT_TRUE(runs.isEmpty());
    EXPECT_TRUE(dones.isEmpty());
}

// The sheet called a file of a system folder "protected by your exceptions" when no rule of
// the user's was there, only the built-in protection of "/srv". Each now says which protects.
TEST_F(ProtectedCheck, BuiltInProtectionIsNotCalledTheUsersExceptions) {
    const QString shared = QStringLiteral("/srv/shared-photos/DSC_0122_web.jpg");
    const QString kept = home + QStringLiteral("/Keep/a.txt");
    const QString free1 = home + QStringLiteral("/Other/c.txt");
    const struct {
        QList<TrashItem> items;
        const char* text;
    } cases[] = {
        {{{shared, 1}, {free1, 1}}, "1 of these lies in a system folder that Plenko always protects."},
        {{{kept, 1}, {shared, 1}, {QStringLiteral("/srv/b.jpg"), 1}},
         "1 of these is protected by your exceptions. 2 of these lie in system folders that Plenko always "
         "protects."},
        {{{kept, 1}, {free1, 1}}, "1 of these is protected by your exceptions."},
        {{{free1, 1}}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        TrashConfirmModel m(TrashRequest(c.items, QStringLiteral("manual")), Core::shared(), recorder());
        checked(m);
        EXPECT_EQ(m.protectedText(), QString::fromUtf8(c.text));
    }
    // A rule of the user's over a system folder makes it the user's exception (a folder of its
    // own, so the rule touches no other case).
    nlohmann::json rule = {{"op", "rule_add"}, {"kind", "protect"}, {"pattern", "/srv/studio"}};
    TestEnv::waitFor(Core::shared().run(std::move(rule)));
    TrashConfirmModel m(
        TrashRequest({{QStringLiteral("/srv/studio/a.jpg"), 1}, {shared, 1}}, QStringLiteral("manual")),
        Core::shared(), recorder());
    checked(m);
    EXPECT_EQ(m.protectedText(), QStringLiteral("1 of these is protected by your exceptions. 1 of these lies "
                                                "in a system folder that Plenko always protects."));
}

// A git pack read "1 of these are protected by your exceptions": the ".git" rule Plenko seeds
// counted as the user's, and the verb did not agree with "1". A seeded rule is named as a
// built-in rule, with its note, and a count of one takes "is".
TEST_F(ProtectedCheck, SeededRulesAreNamedAsBuiltInRules) {
    const QString pack = home + QStringLiteral("/src/app/.git/objects/pack/pack-1.pack");
    const QString settings = home + QStringLiteral("/.config/tool/settings.json");
    const QString kept = home + QStringLiteral("/Keep/a.txt");
    const QString free1 = home + QStringLiteral("/Other/c.txt");
    const struct {
        QList<TrashItem> items;
        const char* text;
    } cases[] = {
        {{{pack, 1}, {free1, 1}}, "1 of these is protected by a built-in rule (Version control)."},
        {{{pack, 1}, {settings, 1}, {home + QStringLiteral("/src/app/.git/HEAD"), 1}},
         "3 of these are protected by built-in rules (App data and settings, Version control)."},
        {{{kept, 1}, {pack, 1}, {QStringLiteral("/srv/b.jpg"), 1}},
         "1 of these is protected by your exceptions. 1 of these is protected by a built-in rule (Version "
         "control). 1 of these lies in a system folder that Plenko always protects."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        TrashConfirmModel m(TrashRequest(c.items, QStringLiteral("manual")), Core::shared(), recorder());
        checked(m);
        EXPECT_EQ(m.protectedText(), QString::fromUtf8(c.text));
    }
}

// Files on a backup disk were listed by bare name, nothing saying they lie on the disk.
TEST_F(ProtectedCheck, ItemsOnAnotherDiskSayWhichDisk) {
    TestEnv::OtherDisk disk(QStringLiteral("PHOTOS_BACKUP"));
    if (disk.folder().isEmpty()) GTEST_SKIP() << disk.why().toStdString();
    QList<TrashItem> items;
    for (const char* name : {"DSC_0066.CR2", "DSC_0067.CR2", "2019/DSC_0068.CR2"})
        items.append({TestEnv::writeFile(disk.folder() + QLatin1Char('/') + QLatin1String(name), "raw"), 3});
    items.append({TestEnv::writeFile(home + QStringLiteral("/Pictures/DSC_0066.CR2"), "raw"), 3});

    TrashConfirmModel m(TrashRequest(items, QStringLiteral("duplicates")), Core::shared(), recorder());
    EXPECT_EQ(m.disksText(), QString());  // not before the check
    checked(m);
    EXPECT_EQ(m.disksText(),
              QStringLiteral("3 items on ") + disk.name() + QStringLiteral(" go to that disk's own Trash."));
    TrashConfirmModel one(TrashRequest(items.mid(2), QStringLiteral("duplicates")), Core::shared(),
                          recorder());
    checked(one);
    EXPECT_EQ(one.disksText(),
              QStringLiteral("1 item on ") + disk.name() + QStringLiteral(" goes to that disk's own Trash."));
    TrashConfirmModel home(TrashRequest(items.mid(3), QStringLiteral("duplicates")), Core::shared(),
                           recorder());
    checked(home);
    EXPECT_EQ(home.disksText(), QString());
}

// Another user's file in a shared folder went into this user's Trash, out of its owner's reach,
// without a word. The sheet now names each such item, its owner and where it goes.
TEST_F(ProtectedCheck, ItemsOfAnotherUserSayWhoseTheyAreAndWhereTheyGo) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving files to another user needs root";
    const QString shared = home + QStringLiteral("/Shared");
    const auto owned = [&](const char* name, uid_t uid) {
        const QString path = TestEnv::writeFile(shared + QLatin1Char('/') + QLatin1String(name), "jpeg");
        EXPECT_EQ(::chown(QFile::encodeName(path).constData(), uid, uid), 0) << std::strerror(errno);
        return path;
    };
    const QString teo = TestEnv::userName(1000);
    const QString other = TestEnv::userName(54321);
    const QList<TrashItem> items{{owned("mine.jpg", ::geteuid()), 4}, {owned("DSC_0122_web.jpg", 1000), 4},
                                 {owned("a.jpg", 54321), 4},          {owned("b.jpg", 54321), 4},
                                 {owned("c.jpg", 54321), 4},          {owned("d.jpg", 54321), 4}};
    TrashConfirmModel m(TrashRequest(items, QStringLiteral("manual")), Core::shared(), recorder());
    checked(m);
    EXPECT_EQ(m.ownersText(),
              QStringLiteral("DSC_0122_web.jpg belongs to ") + teo +
                  QStringLiteral(": it goes to your Trash, where ") + teo +
                  QStringLiteral(" cannot reach it. a.jpg, b.jpg, c.jpg and 1 more belong to ") + other +
                  QStringLiteral(": they go to your Trash, where ") + other +
                  QStringLiteral(" cannot reach them."));
    EXPECT_TRUE(m.canConfirm());
    // The user's own files say nothing of the kind.
    TrashConfirmModel own(TrashRequest(items.mid(0, 1), QStringLiteral("manual")), Core::shared(),
                          recorder());
    checked(own);
    EXPECT_EQ(own.ownersText(), QString());
}

// A failing check used to leave the sheet confirmable with nothing marked: protected items
// would go to the Trash without a word. Now the error shows and confirming waits for a
// check that answers.
TEST(TrashConfirmModelCheck, AFailedCheckShowsItsErrorAndKeepsConfirmingOff) {
    static bool failing = true;
    CoreApi api = CoreApi::real();
    api.query = [](const char* request) -> char* {
        if (failing) return strdup(R"({"error":"database not open"})");
        if (std::strstr(request, "\"last_copies\"")) return strdup(R"({"ok":{"groups":[]}})");
        return strdup(R"({"ok":{"protected":[]}})");
    };
    api.opIsRead = [](const char*) -> int32_t { return 1; };
    api.free = [](char* p) { std::free(p); };
    Core core(api);
    int performed = 0;
    TrashConfirmModel m(requestOf(2, 0), core, [&performed](TrashRequest) -> QCoro::Task<void> {
        ++performed;
        return []() -> QCoro::Task<void> { co_return; }();
    });
    m.check();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m.checking(); }, 5000));
    EXPECT_EQ(m.checkError(), QStringLiteral("database not open"));
    EXPECT_EQ(m.protectedCount(), 0);
    EXPECT_FALSE(m.canConfirm());
    m.confirm();
    QTest::qWait(20);
    EXPECT_EQ(performed, 0);

    failing = false;  // "Try Again"
    m.check();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m.checking(); }, 5000));
    EXPECT_EQ(m.checkError(), QString());
    EXPECT_TRUE(m.canConfirm());
}

// The sheet said a folder's files went to the Trash at the size of every link, though a file
// linked from elsewhere frees nothing; once measured, it gives what goes and says why less.
TEST_F(ProtectedCheck, HardLinkedFilesAreCountedAsTheSpaceTheyFree) {
    const QString folder = home + QStringLiteral("/Other/Linked");
    const QString outside = home + QStringLiteral("/Other/film.bin");
    TestEnv::writeFile(outside, TestEnv::randomBytes(300000, 4));
    TestEnv::writeFile(folder + QStringLiteral("/notes.txt"), TestEnv::randomBytes(5000, 5));
    TestEnv::hardLink(outside, folder + QStringLiteral("/film.bin"));
    const qint64 held = TestEnv::allocatedBytes(outside);
    const qint64 freed = TestEnv::allocatedBytes(folder + QStringLiteral("/notes.txt"));

    TrashConfirmModel m(TrashRequest({{folder, 305000}}, QStringLiteral("manual")), Core::shared(),
                        recorder());
    EXPECT_TRUE(m.filesText().startsWith(QStringLiteral("305 KB goes to the Trash.")));
    QSignalSpy measured(&m, &TrashConfirmModel::spaceChanged);
    checked(m);
    ASSERT_TRUE(measured.count() > 0 || measured.wait(10000));
    ASSERT_TRUE(m.freed().has_value());
    EXPECT_EQ(m.filesText(),
              Fmt::bytes(freed) +
                  QStringLiteral(" goes to the Trash. Until you empty the Trash, you can put it back "
                                 "from History. Hard-linked files (") +
                  Fmt::bytes(held) + QStringLiteral(") free no space while their other links remain."));
    EXPECT_EQ(m.data(m.index(0), int(TrashConfirmModel::Role::SizeText)).toString(), Fmt::bytes(freed));
}

}  // namespace
