// The shrink queue and the shrinking of one file with a test encoder, on real files and the
// real Trash of the test's home: queueing rules, removal, summaries and previews; the 95 %
// rule, the names of results, what a replace keeps, an original that must come back when its
// place is taken at the last moment, and results placed on another file system.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include "FileMove.h"
#include "FileSize.h"
#include "PrivateTemp.h"
#include "ShrinkEngine.h"
#include "ShrinkFixture.h"
#include "ShrinkJournal.h"
#include "TestMain.h"
#include "Trash.h"

namespace {

using shrinktest::FixedSettings;
using shrinktest::TestEncoder;
using State = ShrinkEngine::State;

// The paths come in queue order, so comparing the list checks the order of the jobs as well as
// which ones are there.
QStringList paths(const ShrinkEngine& engine) {
    QStringList out;
    for (const ShrinkEngine::Job& job : engine.jobs()) out.append(job.path);
    return out;
}

using shrinktest::modeOf;

// Reads the tags of a link itself, not of its target. An empty result stands for a missing
// attribute, a file system without such attributes, or a value over the 256 bytes of the buffer.
QByteArray tagsOf(const QString& path) {
    char buffer[256];
    const ssize_t n =
        ::lgetxattr(QFile::encodeName(path).constData(), "user.xdg.tags", buffer, sizeof buffer);
    return n < 0 ? QByteArray() : QByteArray(buffer, int(n));
}

// The leading star also matches a name that starts with a dot, so hidden staged results are found.
// Folders are left out and not searched: the corvane-preview folder that previews are written to
// does not count as a leftover.
QStringList leftovers(const QString& folder) {
    return QDir(folder).entryList({QStringLiteral("*corvane-*")}, QDir::Files | QDir::Hidden);
}

// Each test gets a new engine and folder. Queue, summary and preview tests go through `engine`,
// which reads `settings`; the tests of one job call process(), which passes its options straight
// to the engine's static function and bypasses the queue and the settings.
class ShrinkEngineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = TestEnv::freshDir(QStringLiteral("trip"));
        auto encoder =
            std::make_unique<TestEncoder>(QStringList{QStringLiteral("jpg"), QStringLiteral("gz")});
        // The pointer must be taken before the move below, which empties `encoder`. Tests use it
        // to change how the encoder behaves after the engine has been given it.
        image = encoder.get();
        std::vector<std::unique_ptr<ShrinkEncoder>> list;
        list.push_back(std::move(encoder));
        engine = std::make_unique<ShrinkEngine>(ShrinkKind::media, &settings, std::move(list));
    }

    // The size is what the caller claims and is not read from the disk. The other fields keep
    // their defaults, so the job has no Photos identifier.
    ShrinkEngine::Job job(const QString& path, qint64 size) {
        ShrinkEngine::Job j;
        j.path = path;
        j.size = size;
        return j;
    }

    // Runs one job to its end and returns its outcome. The default flag is made anew at each call,
    // so a stop set in one job does not reach the next.
    ShrinkEngine::Outcome process(const ShrinkEngine::Job& j, const ShrinkOptions& options,
                                  std::shared_ptr<StopFlag> stop = std::make_shared<StopFlag>()) {
        auto out =
            TestEnv::waitFor(ShrinkEngine::process(j, image, options, stop, &Trash::system(), nullptr));
        // An ASSERT cannot be used in a function that returns a value, so a missing outcome is
        // reported here and replaced by a failed state that the caller's own comparison can take.
        EXPECT_TRUE(out.has_value());
        return out.value_or(ShrinkEngine::Outcome::of(State::failed(QStringLiteral("no outcome"))));
    }

    QString dir;
    FixedSettings settings;
    // Not owned: the encoder belongs to the list that was moved into the engine.
    TestEncoder* image = nullptr;
    // Declared after `settings` and so destroyed before it, since the engine was given the address
    // of the settings.
    std::unique_ptr<ShrinkEngine> engine;
};

TEST_F(ShrinkEngineTest, QueueingKeepsOnePendingJobPerSuitablePath) {
    const QString a = TestEnv::writeFile(dir + QStringLiteral("/a.jpg"), "aaaa");
    TestEnv::writeFile(dir + QStringLiteral("/album/b.jpg"), "bbbbbb");
    TestEnv::writeFile(dir + QStringLiteral("/album/.hidden.jpg"), "h");
    TestEnv::writeFile(dir + QStringLiteral("/album/notes.txt"), "t");
    QDir().mkpath(dir + QStringLiteral("/empty"));
    const QString cache = QDir::homePath() + QStringLiteral("/.cache/thumb.jpg");
    // Six entries give two jobs: the repeated file counts once, the album gives b.jpg but not its
    // hidden or text file, and the empty folder, the .txt path and the path under ~/.cache give
    // nothing.
    engine->add({{a, 4},
                 {a, 4},
                 {dir + QStringLiteral("/album"), 0},
                 {dir + QStringLiteral("/empty"), 0},
                 {dir + QStringLiteral("/c.txt"), 1},
                 {cache, 1}});
    EXPECT_EQ(paths(*engine), (QStringList{a, dir + QStringLiteral("/album/b.jpg")}));
    // Its space on disk, the figure the index gives for the files queued from its lists.
    EXPECT_EQ(engine->jobs()[1].size, FileSize::onDisk(dir + QStringLiteral("/album/b.jpg")));
    EXPECT_EQ(engine->jobs()[0].state, State{});
    // A path already pending is refused in a later call too, not just twice within one list.
    engine->add({{a, 4}});
    EXPECT_EQ(engine->jobs().size(), 2);

    // A file inside a photo library's originals becomes a Photos job with its size from the disk.
    const QString asset = QDir::homePath() + QStringLiteral(
                                                 "/Pictures/Photos Library.photoslibrary/originals/A/"
                                                 "ABCDEF01-2345-6789-ABCD-EF0123456789.jpg");
    TestEnv::writeFile(asset, "12345");
    engine->add({{asset, 0}});
    // An ASSERT, because the next lines index the third job and would read past the end without
    // it.
    ASSERT_EQ(engine->jobs().size(), 3);
    // The identifier is the file's name without its extension, followed by /L0/001.
    EXPECT_EQ(engine->jobs()[2].localID,
              std::optional<QString>(QStringLiteral("ABCDEF01-2345-6789-ABCD-EF0123456789/L0/001")));
    // The entry was added with size 0; the 5 is the length of the bytes written above, not the
    // space they take on disk.
    EXPECT_EQ(engine->jobs()[2].size, 5);

    // A path that is not queued is ignored, and the remaining jobs keep their order.
    engine->remove({a, dir + QStringLiteral("/not-queued.jpg")});
    EXPECT_EQ(paths(*engine), (QStringList{dir + QStringLiteral("/album/b.jpg"), asset}));
    engine->clearFinished();  // nothing finished
    EXPECT_EQ(engine->jobs().size(), 2);
    engine->stop();  // no run: nothing happens
    EXPECT_FALSE(engine->running());
}

// The options are changed after the engine was built, so the summaries also show that it reads the
// settings at each call instead of keeping a copy from its start.
TEST_F(ShrinkEngineTest, SummaryAndPreview) {
    EXPECT_EQ(engine->summary(dir + QStringLiteral("/song.mp3")), QString());
    EXPECT_EQ(engine->summary(dir + QStringLiteral("/a.jpg")), QStringLiteral("TEST"));
    settings.current.output = ShrinkOutput::replace;
    EXPECT_TRUE(engine->summary(dir + QStringLiteral("/a.jpg"))
                    .endsWith(QStringLiteral(" · original moved to Trash")));
    settings.current.output = ShrinkOutput::folder;
    settings.current.folder = QDir::homePath() + QStringLiteral("/Out");
    EXPECT_EQ(engine->summary(dir + QStringLiteral("/a.jpg")), QStringLiteral("TEST · saved to ~/Out"));

    try {
        // The error raised in the task comes out of waitFor. Reaching the next line means that
        // nothing was thrown.
        TestEnv::waitFor(engine->preview(dir + QStringLiteral("/song.mp3"), 5));
        ADD_FAILURE() << "a preview of a file no encoder takes";
    } catch (const CoreError& e) {
        EXPECT_EQ(e.message(), QStringLiteral("This kind of file can't be shrunk here"));
    }
    const QString a = TestEnv::writeFile(dir + QStringLiteral("/a.jpg"), TestEnv::randomBytes(100, 1));
    const QString first = TestEnv::waitFor(engine->preview(a, 5));
    const QString second = TestEnv::waitFor(engine->preview(a, 5));
    // The same file with the same argument gets a new name each time, so a second preview does not
    // overwrite one that may still be on show.
    EXPECT_NE(first, second);
    EXPECT_EQ(QFileInfo(first).path(), *PrivateTemp::diskFolder() + QStringLiteral("/corvane-preview"));
    // Ten bytes is the encoder's default cut. Both sizes are read after the second preview, which
    // shows that the first file was still there.
    EXPECT_EQ(QFileInfo(first).size(), 10);
    EXPECT_EQ(QFileInfo(second).size(), 10);
}

TEST_F(ShrinkEngineTest, ResultsAreKeptAtNinetyFivePercentOrLess) {
    const QString a = TestEnv::writeFile(dir + QStringLiteral("/a.jpg"), TestEnv::randomBytes(1'000'000, 2));
    // One byte over the limit: 95 % of 1,000,000 is 950,000, so 950,001 is refused while exactly
    // 950,000 is kept below.
    image->cutTo = 950'001;
    const ShrinkEngine::Outcome over = process(job(a, 1'000'000), {});
    EXPECT_EQ(over.state, State::skipped(QStringLiteral("Already compact (950 KB re-encoded)")));
    image->cutTo = 950'000;
    const ShrinkEngine::Outcome kept = process(job(a, 1'000'000), {});
    EXPECT_EQ(kept.state, State::done(dir + QStringLiteral("/a (compressed).jpg"), 950'000));
    EXPECT_EQ(kept.note, std::optional<QString>(QStringLiteral("noted")));
    // The default options put the result beside the original, which stays, so there is nothing in
    // the Trash to record.
    EXPECT_FALSE(kept.trash.has_value());
    EXPECT_TRUE(QFileInfo::exists(a));

    // A larger result leaves nothing behind, here or in the temporary folder.
    QFile::remove(dir + QStringLiteral("/a (compressed).jpg"));
    // This mode writes the source twice, giving 2,000,000 bytes for 1,000,000.
    image->mode = TestEncoder::Mode::grow;
    EXPECT_EQ(process(job(a, 1'000'000), {}).state.kind, State::Kind::skipped);
    // Hidden files are listed too, so that a staged result left under a dotted name would show.
    EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("a.jpg")});
    EXPECT_EQ(leftovers(*PrivateTemp::diskFolder()), QStringList());

    // The encoder throws a ShrinkSkip here and a CoreError in the next case. The type decides
    // between skipped and failed, and the message becomes the reason shown.
    image->mode = TestEncoder::Mode::refuse;
    EXPECT_EQ(process(job(a, 1'000'000), {}).state, State::skipped(QStringLiteral("Nothing to gain here")));
    image->mode = TestEncoder::Mode::fail;
    EXPECT_EQ(process(job(a, 1'000'000), {}).state, State::failed(QStringLiteral("the encoder broke")));
    image->mode = TestEncoder::Mode::cut;
    // The encoder writes a file of no bytes. By size alone it would pass the 95 % rule, so an
    // empty result has to be treated as a failure.
    image->cutTo = 0;
    EXPECT_EQ(process(job(a, 1'000'000), {}).state,
              State::failed(QStringLiteral("Encoder produced no output")));
    // Stopped while encoding: skipped, not failed.
    image->cutTo = 10;
    // The encoder looks at the flag about every 5 ms while it waits, so the stop after 50 ms ends
    // it long before the 5 seconds are over. It then throws a plain CoreError, as a broken encoder
    // does; the set flag is what makes the job skipped.
    image->sleepMs = 5000;
    auto stop = std::make_shared<StopFlag>();
    QTimer::singleShot(50, [stop] { stop->set(); });
    EXPECT_EQ(process(job(a, 1'000'000), {}, stop).state, State::skipped(QStringLiteral("Stopped")));
    // Set before the job began: no outcome at all.
    EXPECT_FALSE(
        TestEnv::waitFor(ShrinkEngine::process(job(a, 1), image, {}, stop, &Trash::system(), nullptr)));
    EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("a.jpg")});
}

TEST_F(ShrinkEngineTest, ResultNames) {
    const QString trip = dir;
    const QString out = TestEnv::freshDir(QStringLiteral("chosen"));
    const QString original = trip + QStringLiteral("/IMG_1.jpg");
    TestEnv::writeFile(original, "x");
    // Leaving out the folder gives options with none set, which is one of the cases below.
    auto options = [&](ShrinkOutput output, std::optional<QString> folder = std::nullopt) {
        ShrinkOptions o;
        o.output = output;
        o.folder = folder;
        return o;
    };
    const auto name = [&](ShrinkOutput output, std::optional<QString> folder = std::nullopt) {
        return ShrinkEngine::destination(original, QStringLiteral("heic"), options(output, folder));
    };
    struct Case {
        QString got;
        QString expected;
    };
    // The names are worked out while this list is built, so it must come before the files that
    // take those names are written. With replace and the same extension the answer is the
    // original's own path, although a file is there. A .tar.gz loses both parts of its extension:
    // backup.tar.gz becomes backup.tar.zst, not backup.tar.tar.zst.
    const QList<Case> free{
        {name(ShrinkOutput::beside), trip + QStringLiteral("/IMG_1 (compressed).heic")},
        {name(ShrinkOutput::replace), trip + QStringLiteral("/IMG_1.heic")},
        {name(ShrinkOutput::folder, out), out + QStringLiteral("/IMG_1.heic")},
        {name(ShrinkOutput::folder), trip + QStringLiteral("/IMG_1.heic")},  // no folder set
        {ShrinkEngine::destination(original, QStringLiteral("jpg"), options(ShrinkOutput::replace)),
         original},
        {ShrinkEngine::destination(trip + QStringLiteral("/backup.tar.gz"), QStringLiteral("tar.zst"),
                                   options(ShrinkOutput::replace)),
         trip + QStringLiteral("/backup.tar.zst")},
    };
    for (const Case& c : free) EXPECT_EQ(c.got, c.expected);
    TestEnv::writeFile(trip + QStringLiteral("/IMG_1.heic"), "x");
    TestEnv::writeFile(out + QStringLiteral("/IMG_1.heic"), "x");
    TestEnv::writeFile(trip + QStringLiteral("/IMG_1 (compressed).heic"), "x");
    // Replace finds IMG_1.heic taken, then the compressed name as well, and ends at number 2. In
    // the chosen folder just the plain name is taken, so the first compressed name is free there.
    const QList<Case> taken{
        {name(ShrinkOutput::beside), trip + QStringLiteral("/IMG_1 (compressed 2).heic")},
        {name(ShrinkOutput::replace), trip + QStringLiteral("/IMG_1 (compressed 2).heic")},
        {name(ShrinkOutput::folder, out), out + QStringLiteral("/IMG_1 (compressed).heic")},
    };
    for (const Case& c : taken) EXPECT_EQ(c.got, c.expected);
}

TEST_F(ShrinkEngineTest, ReplaceKeepsTimesModeAndTagsAndTrashesTheOriginal) {
    const QString a = TestEnv::writeFile(dir + QStringLiteral("/a.jpg"), TestEnv::randomBytes(5000, 3),
                                         QDateTime::fromSecsSinceEpoch(1500000000));
    ASSERT_EQ(::chmod(QFile::encodeName(a).constData(), 0600), 0);
    ASSERT_EQ(::lsetxattr(QFile::encodeName(a).constData(), "user.xdg.tags", "red", 3, 0), 0);
    // A second attribute that is not a tag. With keepMetadata off it must be dropped while the
    // tags still carry over.
    ASSERT_EQ(::lsetxattr(QFile::encodeName(a).constData(), "user.xdg.comment", "hi", 2, 0), 0);
    // Another extension gives the result a path of its own, so the checks can tell it from the
    // original that has to be gone.
    image->resultExt = QStringLiteral("heic");
    ShrinkOptions options;
    options.output = ShrinkOutput::replace;
    options.keepMetadata = false;
    const ShrinkEngine::Outcome o = process(job(a, 5000), options);
    const QString result = dir + QStringLiteral("/a.heic");
    ASSERT_EQ(o.state, State::done(result, 10));
    EXPECT_EQ(QFileInfo(result).lastModified(), QDateTime::fromSecsSinceEpoch(1500000000));
    EXPECT_EQ(modeOf(result), 0600);
    EXPECT_EQ(tagsOf(result), "red");
    // With no buffer the call returns the size of the value, so a negative number means that the
    // attribute is not there.
    EXPECT_LT(::lgetxattr(QFile::encodeName(result).constData(), "user.xdg.comment", nullptr, 0), 0);
    EXPECT_FALSE(QFileInfo::exists(a));
    ASSERT_TRUE(o.trash.has_value());
    const QString trash = FreedesktopTrash::homeTrash();
    EXPECT_EQ(o.trash->original, a);
    EXPECT_EQ(o.trash->size, 5000);
    EXPECT_TRUE(o.trash->trashed.startsWith(trash + QStringLiteral("/files/")));
    EXPECT_TRUE(QFileInfo::exists(o.trash->trashed));
    // The desktop's Trash keeps two entries for a file: the file itself under files, and a
    // .trashinfo of the same name under info that says where it came from.
    EXPECT_TRUE(QFileInfo::exists(trash + QStringLiteral("/info/") + QFileInfo(o.trash->trashed).fileName() +
                                  QStringLiteral(".trashinfo")));
    EXPECT_EQ(leftovers(dir), QStringList());
}

// The fault: with "replace" the original went to the Trash and then the result could not be
// moved in (a file had appeared at its place), which left the user with neither file where
// the original was. The original must come back.
TEST_F(ShrinkEngineTest, AnOriginalComesBackWhenItsPlaceIsTakenAtTheLastMoment) {
    const QByteArray bytes = TestEnv::randomBytes(4000, 4);
    const QString a = TestEnv::writeFile(dir + QStringLiteral("/a.jpg"), bytes);
    image->resultExt = QStringLiteral("heic");
    const QString intruder = dir + QStringLiteral("/a.heic");
    // The hook gets the final path just before the result is moved in. The name a.heic was still
    // free when it was chosen, so this write is what makes the placing fail.
    ShrinkEngine::setBeforePlacingHook([intruder](const QString& final) {
        if (final == intruder) TestEnv::writeFile(intruder, "someone else's");
    });
    ShrinkOptions options;
    options.output = ShrinkOutput::replace;
    const QDir trashed(FreedesktopTrash::homeTrash() + QStringLiteral("/files"));
    // The Trash is shared by the tests of this home, so its entries are noted before the job and
    // compared afterwards instead of expecting it to be empty.
    const QStringList inTrash = trashed.entryList(QDir::NoDotAndDotDot | QDir::AllEntries);
    const ShrinkEngine::Outcome o = process(job(a, 4000), options);
    // The hook is static and outlives this engine, so it is taken out before the checks.
    ShrinkEngine::setBeforePlacingHook({});
    EXPECT_EQ(o.state.kind, State::Kind::failed);
    EXPECT_FALSE(o.trash.has_value());
    EXPECT_EQ(TestEnv::readFile(a), bytes);
    // The result must not overwrite a file that took its place, even to finish a replace.
    EXPECT_EQ(TestEnv::readFile(intruder), "someone else's");
    EXPECT_EQ(leftovers(dir), QStringList());
    EXPECT_EQ(trashed.entryList(QDir::NoDotAndDotDot | QDir::AllEntries), inTrash);
}

TEST_F(ShrinkEngineTest, ResultsArePlacedOnAnotherFileSystem) {
    // A folder on another file system: a rename from the private temporary folder cannot reach it.
    const QString other = TestEnv::otherFileSystem();
    if (other.isEmpty())
        GTEST_SKIP() << "no second writable file system (set PLENKO_TEST_OTHER_FS to a folder on one)";
    // The process id keeps runs at the same time apart, as this folder lies outside the test's
    // own.
    const QString shm = other + QStringLiteral("/plenko-shrink-") + QString::number(::getpid());
    ASSERT_TRUE(QDir().mkpath(shm));
    const QString a = TestEnv::writeFile(dir + QStringLiteral("/a.jpg"), TestEnv::randomBytes(3000, 5),
                                         QDateTime::fromSecsSinceEpoch(1400000000));
    ShrinkOptions options;
    options.output = ShrinkOutput::folder;
    options.folder = shm;
    const ShrinkEngine::Outcome o = process(job(a, 3000), options);
    EXPECT_EQ(o.state, State::done(shm + QStringLiteral("/a.jpg"), 10));
    // The data has to be copied across file systems, and a new file gets the current time, so the
    // original's time must be set on it expressly.
    EXPECT_EQ(QFileInfo(shm + QStringLiteral("/a.jpg")).lastModified(),
              QDateTime::fromSecsSinceEpoch(1400000000));
    EXPECT_EQ(QDir(shm).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("a.jpg")});
    EXPECT_TRUE(QFileInfo::exists(a));
    // The checks after the folder is made are EXPECTs, so this clean-up is reached even when one
    // of them fails.
    QDir(shm).removeRecursively();
}

TEST_F(ShrinkEngineTest, AnOriginalEditedOrHardLinkedIsLeftAsItIs) {
    const State changed =
        State::skipped(QStringLiteral("Changed while it was being compressed: left as it is"));
    // The same length as the bytes it replaces, so the size alone cannot give the edit away.
    const QByteArray edited = TestEnv::randomBytes(3000, 9);
    // Beside is covered too: the original would stay there in either case, but a result of a file
    // that changed midway is not kept.
    for (const ShrinkOutput output : {ShrinkOutput::replace, ShrinkOutput::beside}) {
        SCOPED_TRACE(int(output));
        ShrinkOptions options;
        options.output = output;
        // Edited while it was encoded.
        const QString a = TestEnv::writeFile(dir + QStringLiteral("/a%1.jpg").arg(int(output)),
                                             TestEnv::randomBytes(3000, 1));
        // The encoder calls this before it reads the source, so its result is made from the edited
        // bytes. The job is skipped all the same, because the file is no longer the one it began
        // with.
        image->during = [&edited](const QString& source) { TestEnv::writeFile(source, edited); };
        EXPECT_EQ(process(job(a, 3000), options).state, changed);
        // Cleared so that the later jobs are not edited while they are encoded; the next case
        // makes its edit at another step.
        image->during = {};
        EXPECT_EQ(TestEnv::readFile(a), edited);
        EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList{QFileInfo(a).fileName()});
        // The folder listing of the next pass expects a single file.
        QFile::remove(a);
    }

    // Edited after the result was staged, just before the original would go to the Trash.
    ShrinkOptions replace;
    replace.output = ShrinkOutput::replace;
    const QString b = TestEnv::writeFile(dir + QStringLiteral("/b.jpg"), TestEnv::randomBytes(3000, 2));
    // Here the encoding is over and the staged result exists, so a check made just after encoding
    // would miss this edit. The file must be looked at again before it goes to the Trash, and the
    // staged result removed.
    ShrinkEngine::setStepHook([b, &edited](ShrinkJournal::Step step) {
        if (step == ShrinkJournal::Step::staging) TestEnv::writeFile(b, edited);
    });
    EXPECT_EQ(process(job(b, 3000), replace).state, changed);
    ShrinkEngine::setStepHook({});
    EXPECT_EQ(TestEnv::readFile(b), edited);
    EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("b.jpg")});

    // A second name of the same file would keep the old bytes: not even encoded.
    const QString linked = dir + QStringLiteral("/linked.jpg");
    ASSERT_EQ(::link(QFile::encodeName(b).constData(), QFile::encodeName(linked).constData()), 0);
    image->log.clear();
    EXPECT_EQ(process(job(b, 3000), replace).state,
              State::skipped(QStringLiteral("Hard-linked file: left as it is")));
    // The encoder logs a start before anything else, so an empty log shows that it was not called.
    EXPECT_TRUE(image->log.isEmpty());
    EXPECT_EQ(TestEnv::readFile(b), edited);
    EXPECT_EQ(TestEnv::readFile(linked), edited);
}

// The fault: a symbolic link was measured by its target and, with "replace", the link went to
// the Trash and a smaller copy took its place: the target stayed, nothing was freed, and the job
// said it saved space. A link is left as it is, with the reason, whatever the output.
TEST_F(ShrinkEngineTest, ASymbolicLinkIsLeftAsItIs) {
    const QByteArray bytes = TestEnv::randomBytes(3000, 3);
    const QString target = TestEnv::writeFile(dir + QStringLiteral("/target.jpg"), bytes);
    const QString link = dir + QStringLiteral("/link.jpg");
    // The target is relative to the link's own folder, whatever folder the test runs in.
    ASSERT_EQ(::symlink("target.jpg", QFile::encodeName(link).constData()), 0);
    for (const ShrinkOutput output : {ShrinkOutput::replace, ShrinkOutput::beside}) {
        SCOPED_TRACE(int(output));
        ShrinkOptions options;
        options.output = output;
        image->log.clear();
        EXPECT_EQ(
            process(job(link, 3000), options).state,
            State::skipped(QStringLiteral("Symbolic link: left as it is (shrink the file it points to)")));
        EXPECT_TRUE(image->log.isEmpty());
        // symLinkTarget gives an absolute path, so it can be compared with `target` although the
        // link holds a bare name.
        EXPECT_EQ(QFileInfo(link).symLinkTarget(), target);
        EXPECT_EQ(TestEnv::readFile(target), bytes);
        // QDir::System also lists links whose target is gone, so the link would still show here if
        // its target had been removed.
        EXPECT_EQ(QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System),
                  (QStringList{QStringLiteral("link.jpg"), QStringLiteral("target.jpg")}));
    }
}

}  // namespace
