// AppState's hand-off to the shrink queues with engines whose encoders take files by
// extension: which queue gets what, the page and the toasts, archive refusals and the folder
// map; and the shrink queue's path filter that the routing relies on.
#include <QSignalSpy>
#include <stdexcept>

#include "FileSize.h"
#include "ShrinkEngine.h"
#include "StateFixture.h"

namespace fake {
namespace {

// Takes files by their lower-cased extension, as the real encoders judge by name.
class ExtensionEncoder final : public ShrinkEncoder {
  public:
    explicit ExtensionEncoder(QStringList extensions) : m_extensions(std::move(extensions)) {}
    ShrinkKind kind() const override { return ShrinkKind::media; }
    // Compares what follows the last dot, so "b.PDF" gives "pdf". Without any dot the whole path
    // is compared and matches no extension.
    bool handles(const QString& path) const override {
        return m_extensions.contains(path.section(QLatin1Char('.'), -1).toLower());
    }
    // Only queued, never run.
    QCoro::Task<QString> encode(QString, QString, ShrinkOptions, std::shared_ptr<StopFlag>) const override {
        // The co_return below is never reached but makes this function a coroutine. The exception
        // is therefore stored in the task and thrown where the task is awaited, not at the call.
        throw std::logic_error("this test's encoder never encodes");
        co_return QString();
    }

  private:
    QStringList m_extensions;
};

// Replaces the encoders of both engines before the application is built, so routing depends on
// four extensions only and no real encoder is involved.
class ShrinkHandOffTest : public StateTest {
  protected:
    void SetUp() override {
        // The base set-up runs first, so that the home folder read below is the one the test will
        // use.
        StateTest::SetUp();
        home = QDir::homePath();
        // Only stored here. It takes effect when a test calls start(), so a test can still do its
        // own preparation first.
        moreDeps = [](AppRoot::Deps& deps) {
            // Called with the kind of the engine being filled. The position in the list matters,
            // since a job records its encoder as an index into it.
            deps.shrinkEncoders = [](ShrinkKind kind) {
                std::vector<std::unique_ptr<ShrinkEncoder>> list;
                if (kind == ShrinkKind::media) {
                    list.push_back(std::make_unique<ExtensionEncoder>(QStringList{QStringLiteral("jpg")}));
                    list.push_back(std::make_unique<ExtensionEncoder>(QStringList{QStringLiteral("mov")}));
                } else {
                    list.push_back(std::make_unique<ExtensionEncoder>(QStringList{QStringLiteral("pdf")}));
                    list.push_back(std::make_unique<ExtensionEncoder>(QStringList{QStringLiteral("docx")}));
                }
                return list;
            };
        };
    }

    // Paths in queue order, so a comparison with a list checks the order as well as the content.
    static QStringList paths(const ShrinkEngine* engine) {
        QStringList out;
        for (const ShrinkEngine::Job& job : engine->jobs()) out.append(job.path);
        return out;
    }

    QString home;
};

TEST_F(ShrinkHandOffTest, CompressSplitsBetweenTheQueuesAndShowsThePage) {
    AppState& s = start();
    const QString dir = home + QStringLiteral("/Trip/");
    // The kinds are mixed on purpose: each queue must pick out its own files and keep them in the
    // order of the call. "b.PDF" also shows that capitals do not matter.
    s.compress({{dir + QStringLiteral("a.jpg"), 1},
                {dir + QStringLiteral("b.PDF"), 2},
                {dir + QStringLiteral("c.mov"), 3},
                {dir + QStringLiteral("d.docx"), 4},
                {dir + QStringLiteral("e.jpg"), 5}});
    EXPECT_EQ(paths(&app.root().shrinkMedia()),
              (QStringList{dir + QStringLiteral("a.jpg"), dir + QStringLiteral("c.mov"),
                           dir + QStringLiteral("e.jpg")}));
    EXPECT_EQ(paths(&app.root().shrinkDocs()),
              (QStringList{dir + QStringLiteral("b.PDF"), dir + QStringLiteral("d.docx")}));
    // The second document job is d.docx, and index 1 is the docx encoder, the second one in the
    // documents list.
    EXPECT_EQ(app.root().shrinkDocs().jobs()[1].encoder, 1);
    // When both queues receive files, the media page is the one shown and the toast tells about
    // both.
    EXPECT_EQ(s.page(), Page::shrinkMedia);
    EXPECT_EQ(s.toastText(), QStringLiteral("Added 3 to Media, 2 to Documents"));

    // Only documents: their page, the switch is the confirmation.
    s.clearToast();
    // The toast was cleared just before, so the check below sees only what this call does.
    s.compress({{dir + QStringLiteral("f.pdf"), 1}});
    EXPECT_EQ(s.page(), Page::shrinkDocs);
    EXPECT_FALSE(s.hasToast());

    // Nothing taken: Shrink Media, still no toast.
    s.compress({{dir + QStringLiteral("f.pdf"), 1}, {dir + QStringLiteral("notes.txt"), 1}});
    // f.pdf is already queued and no encoder takes notes.txt, so this call adds nothing and falls
    // back to the media page.
    EXPECT_EQ(s.page(), Page::shrinkMedia);
    EXPECT_FALSE(s.hasToast());
}

TEST_F(ShrinkHandOffTest, AddToShrinkerToasts) {
    AppState& s = start();
    const QString dir = home + QStringLiteral("/Shoot");
    // One file for each engine, then three that must stay out: a hidden one, one without an
    // encoder, and one in a subfolder.
    TestEnv::writeFile(dir + QStringLiteral("/one.jpg"), QByteArray(10, 'x'));
    TestEnv::writeFile(dir + QStringLiteral("/two.pdf"), QByteArray(10, 'x'));
    TestEnv::writeFile(dir + QStringLiteral("/.hidden.jpg"), QByteArray(10, 'x'));
    TestEnv::writeFile(dir + QStringLiteral("/notes.txt"), QByteArray(10, 'x'));
    TestEnv::writeFile(dir + QStringLiteral("/inner/three.jpg"),
                       QByteArray(10, 'x'));  // a folder without an extension stays shut
    s.setPage(Page::browse);

    // A folder is offered to both engines; each takes what it handles.
    s.addToShrinker({{dir, 0}});
    EXPECT_EQ(paths(&app.root().shrinkMedia()), QStringList{dir + QStringLiteral("/one.jpg")});
    // The request gave the folder a size of 0. The job must carry the file's own size, measured
    // when the folder was read.
    EXPECT_EQ(app.root().shrinkMedia().jobs()[0].size, FileSize::onDisk(dir + QStringLiteral("/one.jpg")))
        << "its space on disk, as the index lists it";
    EXPECT_EQ(paths(&app.root().shrinkDocs()), QStringList{dir + QStringLiteral("/two.pdf")});
    EXPECT_EQ(s.toastText(), QStringLiteral("Added 1 to Media, 1 to Documents"));
    // Unlike compress(), this call leaves the user on the page where they were.
    EXPECT_EQ(s.page(), Page::browse);

    // The same again while the jobs are listed.
    s.addToShrinker({{dir, 0}});
    // Both files are already queued, so nothing is added a second time and the toast says so.
    EXPECT_EQ(s.toastText(), QStringLiteral("Already in Shrink"));

    // The rows run in order against the same two queues, so each row needs paths that have not
    // been queued before.
    const struct {
        QList<TrashItem> items;
        QString toast;
    } cases[] = {
        {{{home + QStringLiteral("/Pictures/x.jpg"), 1}}, QStringLiteral("Added 1 item to Shrink Media")},
        {{{home + QStringLiteral("/Pictures/y.pdf"), 1}, {home + QStringLiteral("/Pictures/z.docx"), 1}},
         QStringLiteral("Added 2 items to Shrink Documents")},
        // Application data is never shrunk, also where the document engine has an encoder.
        {{{home + QStringLiteral("/Library/Caches/a.jpg"), 1},
          {home + QStringLiteral("/Library/Mail/b.pdf"), 1},
          {home + QStringLiteral("/.local/share/app/c.pdf"), 1},
          {home + QStringLiteral("/.config/app/d.jpg"), 1}},
         QStringLiteral("Already in Shrink")},
    };
    for (const auto& c : cases) {
        s.addToShrinker(c.items);
        // The last row's paths were never queued. The text is the same because it is shown
        // whenever neither queue takes anything.
        EXPECT_EQ(s.toastText(), c.toast);
    }
    // two.pdf, y.pdf and z.docx make three. The two PDF files from the application data row must
    // not be among them.
    EXPECT_EQ(app.root().shrinkDocs().jobs().size(), 3);
}

// What the menus and the selection bar offer to shrink is exactly what a queue takes: an
// encoder of either engine handles the file and the shrink rules allow it.
TEST_F(ShrinkHandOffTest, ShrinkableIsWhatTheQueuesTake) {
    AppState& s = start();
    const QString dir = home + QStringLiteral("/Trip/");
    const struct {
        QString path;
        bool shrinkable;
    } cases[] = {
        {dir + QStringLiteral("a.jpg"), true},
        {dir + QStringLiteral("b.PDF"), true},
        {dir + QStringLiteral("c.docx"), true},
        {dir + QStringLiteral("notes.txt"), false},
        {home + QStringLiteral("/Library/Caches/d.jpg"), false},
        {home + QStringLiteral("/.config/app/e.pdf"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        // Compares the promise with the effect: the answer given for a path must match what
        // happens when that path is really added.
        EXPECT_EQ(s.shrinkable(c.path), c.shrinkable);
        // Adds up both queues, so the check does not depend on which engine takes the file.
        const qsizetype before =
            app.root().shrinkMedia().jobs().size() + app.root().shrinkDocs().jobs().size();
        s.addToShrinker({{c.path, 1}});
        const qsizetype after =
            app.root().shrinkMedia().jobs().size() + app.root().shrinkDocs().jobs().size();
        // Every row has a path of its own, so a difference of 0 means a refusal by the rules and
        // never a duplicate.
        EXPECT_EQ(after - before, c.shrinkable ? 1 : 0);
    }
}

TEST_F(ShrinkHandOffTest, PathFilter) {
    const QString home = QDir::homePath();
    const struct {
        QString path;
        bool allowed;
    } cases[] = {
        {home + QStringLiteral("/Pictures/a.jpg"), true},
        {QStringLiteral("/data/photos/a.jpg"), true},
        {QStringLiteral("photos://0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9/L0/001/a.heic"), true},
        {home + QStringLiteral("/Library/a.jpg"), false},
        {home + QStringLiteral("/.local/share/a.jpg"), false},
        {home + QStringLiteral("/.cache/a.jpg"), false},
        {QStringLiteral("/Library/a.jpg"), false},
        {QStringLiteral("/System/a.jpg"), false},
        {QStringLiteral("/Applications/a.jpg"), false},
        {home + QStringLiteral("/Tools/Thing.app/Contents/a.png"), false},
        {home + QStringLiteral("/site/node_modules/x/a.png"), false},
        {home + QStringLiteral("/.thumbnails/a.png"), false},
        {home + QStringLiteral("/P.photoslibrary/originals/0/0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9.jpg"),
         true},
        {home + QStringLiteral("/P.photoslibrary/originals/0/IMG_0001.jpg"), false},
        {home + QStringLiteral("/P.photoslibrary/database/photos.sqlite"), false},
    };
    // The filter is a static function of the path, so no application is started. The path is
    // printed because all rows share this one check.
    for (const auto& c : cases) EXPECT_EQ(ShrinkEngine::allowed(c.path), c.allowed) << c.path.toStdString();

    // Application data in a data folder that is not hidden.
    TestEnv::ScopedEnv data("XDG_DATA_HOME", home + QStringLiteral("/AppData"));
    // The variable was changed after many earlier calls, so the filter must look at the current
    // value instead of keeping the first one.
    EXPECT_FALSE(ShrinkEngine::allowed(home + QStringLiteral("/AppData/app/a.jpg")));
    // The data folder is matched by its whole name: "AppDataBackup" begins with "AppData" but is a
    // different folder, so it stays allowed.
    EXPECT_TRUE(ShrinkEngine::allowed(home + QStringLiteral("/AppDataBackup/a.jpg")));
}

TEST_F(ShrinkHandOffTest, ArchiveRequestsAndRefusals) {
    AppState& s = start();
    // The folders really exist, so those among them that are refused below are refused for where
    // or what they are, not for being absent.
    QDir().mkpath(home + QStringLiteral("/Projects/site"));
    QDir().mkpath(home + QStringLiteral("/Tools/Thing.app"));
    QDir().mkpath(home + QStringLiteral("/Talks/Deck.key"));
    QDir().mkpath(home + QStringLiteral("/Library/Stuff"));
    QDir().mkpath(home + QStringLiteral("/Pictures/Photos Library.photoslibrary"));
    TestEnv::writeFile(home + QStringLiteral("/Projects/plain.txt"), QByteArray(10, 'x'));
    // A missing folder and a plain file get this same text, so the rows differ only in the path in
    // front.
    const QString tail =
        QStringLiteral(" can't be archived here: it's a protected location, an app or a package.");
    // The shown path is shortened to "~" only for the home folder and what lies inside it. "/home"
    // and "/tmp/x" appear in full.
    const struct {
        QString path;
        QString shown;
    } refused[] = {
        {home, QStringLiteral("~")},
        {QStringLiteral("/home"), QStringLiteral("/home")},
        {QStringLiteral("/tmp/x"), QStringLiteral("/tmp/x")},
        {home + QStringLiteral("/Tools/Thing.app"), QStringLiteral("~/Tools/Thing.app")},
        {home + QStringLiteral("/Talks/Deck.key"), QStringLiteral("~/Talks/Deck.key")},
        {home + QStringLiteral("/Library/Stuff"), QStringLiteral("~/Library/Stuff")},
        {home + QStringLiteral("/Pictures/Photos Library.photoslibrary"),
         QStringLiteral("~/Pictures/Photos Library.photoslibrary")},
        {home + QStringLiteral("/Projects/missing"), QStringLiteral("~/Projects/missing")},
        {home + QStringLiteral("/Projects/plain.txt"), QStringLiteral("~/Projects/plain.txt")},
    };
    QSignalSpy pending(&s, &AppState::pendingArchiveChanged);
    for (const auto& r : refused) {
        // Cleared for every row, because the texts share their ending and a leftover alert could
        // hide a row that set none.
        s.clearError();
        s.requestArchive(r.path, 100, DocSettings::ArchiveFormat::tarXz);
        EXPECT_EQ(s.errorText(), r.shown + tail) << r.path.toStdString();
    }
    // Counts signals as well as the final value, so a request that was set and then taken back
    // would also be noticed.
    EXPECT_EQ(pending.count(), 0);
    EXPECT_FALSE(s.pendingArchive().has_value());

    s.clearError();
    // An accepted request is only stored with its path, size and format. The size is the caller's
    // figure, kept although the folder is empty.
    s.requestArchive(home + QStringLiteral("/Projects/site"), 123456, DocSettings::ArchiveFormat::sevenZip);
    ASSERT_TRUE(s.pendingArchive().has_value());
    EXPECT_EQ(s.pendingArchive()->path, home + QStringLiteral("/Projects/site"));
    EXPECT_EQ(s.pendingArchive()->size, 123456);
    EXPECT_EQ(s.pendingArchive()->format, DocSettings::ArchiveFormat::sevenZip);
    EXPECT_FALSE(s.hasError());
}

TEST_F(ShrinkHandOffTest, FolderMapOpensBrowseOnTheFolder) {
    AppState& s = start();
    // This test does not create the folder, and the focus is still expected to take the path as
    // given.
    s.showInFolderMap(home + QStringLiteral("/Videos"));
    EXPECT_EQ(s.page(), Page::browse);
    EXPECT_EQ(s.focusPath(), std::optional<QString>(home + QStringLiteral("/Videos")));
    // Attached once the page is already browse. The second call must move the focus without
    // announcing a page change.
    QSignalSpy pages(&s, &AppState::pageChanged);
    s.showInFolderMap(home + QStringLiteral("/Music"));
    EXPECT_EQ(pages.count(), 0);
    EXPECT_EQ(s.focusPath(), std::optional<QString>(home + QStringLiteral("/Music")));
}

}  // namespace
}  // namespace fake
