// Shrinking through the media engine of the application state over the real core, the real
// Trash and the test's home: three files replaced by smaller copies (which keep the originals'
// times and modes), the batch found in the History, and its undo bringing the originals back
// byte for byte with their times and modes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QTest>

#include "AppRoot.h"
#include "AppState.h"
#include "Core.h"
#include "EditItem.h"
#include "KeepAwake.h"
#include "MediaSettings.h"
#include "PhotosLibrary.h"
#include "ShrinkEngine.h"
#include "ShrinkFixture.h"
#include "TestMain.h"
#include "Trash.h"

namespace {

using shrinktest::NoKeepAwake;

using shrinktest::modeOf;

// Only the keep-awake and the encoder are the test's own here. start() is called without links, so
// the engine has to reach the core, the Trash and the toast through what AppRoot set up.
TEST(ShrinkReal, ReplacesThreeFilesRecordsThemAndUndoesThem) {
    const QString tree = QDir::homePath() + QStringLiteral("/Shots");
    // What undo must bring back. The three files differ in bytes, size and time, and the second in
    // mode, so a mix-up between them shows.
    struct Original {
        QString path;
        QByteArray bytes;
        QDateTime modified;
        int mode;
    };
    QList<Original> originals;
    for (int i = 0; i < 3; ++i) {
        Original o{tree + QStringLiteral("/shot%1.jpg").arg(i), TestEnv::randomBytes(20000 + i, quint32(i)),
                   QDateTime::fromSecsSinceEpoch(1600000000 + i * 100), i == 1 ? 0600 : 0644};
        TestEnv::writeFile(o.path, o.bytes, o.modified);
        // Set after the write, since chmod gives exactly this mode whatever the umask left on the
        // new file.
        ASSERT_EQ(::chmod(QFile::encodeName(o.path).constData(), mode_t(o.mode)), 0);
        originals.append(o);
    }

    // Declared before root, which holds its bare pointer, and so destroyed after it.
    NoKeepAwake keepAwake;
    AppRoot::Deps deps;
    deps.keepAwake = &keepAwake;
    deps.shrinkEncoders = [](ShrinkKind kind) {
        std::vector<std::unique_ptr<ShrinkEncoder>> list;
        if (kind == ShrinkKind::media) {
            auto encoder = std::make_unique<shrinktest::TestEncoder>(QStringList{QStringLiteral("jpg")});
            // The new extension gives each result a path of its own, so that the original's path
            // is free while the file is in the Trash.
            encoder->cutTo = 500;
            encoder->resultExt = QStringLiteral("jxl");
            list.push_back(std::move(encoder));
        }
        return list;
    };
    AppRoot root(std::move(deps));
    AppState& state = root.state();
    ASSERT_FALSE(state.hasError()) << state.errorText().toStdString();
    root.mediaSettings().setOutput(ShrinkOutput::replace);
    ShrinkEngine* engine = &root.shrinkMedia();
    QList<TrashItem> items;
    for (const Original& o : originals) items.append({o.path, o.bytes.size()});
    engine->add(items);
    // Read after add and just before the run: three replaced files must raise it by one in all,
    // not by one each.
    const qint64 revision = state.revision();
    engine->start();
    ASSERT_TRUE(QTest::qWaitFor([engine] { return !engine->running(); }, 30000));
    EXPECT_EQ(state.revision(), revision + 1);
    ASSERT_TRUE(state.toast().has_value());
    // The amount isn't compared; it would be 60003 bytes of originals less 3 * 500, or 58503.
    EXPECT_TRUE(state.toast()->text.startsWith(QStringLiteral("Compressed 3 files · saved ")));
    for (const Original& o : originals) {
        // Cuts the three letters after the dot: shot0.jpg becomes shot0.jxl.
        const QString result = o.path.left(o.path.size() - 3) + QStringLiteral("jxl");
        EXPECT_FALSE(QFileInfo::exists(o.path));
        EXPECT_EQ(QFileInfo(result).size(), 500);
        EXPECT_EQ(QFileInfo(result).lastModified(), o.modified);
        EXPECT_EQ(modeOf(result), o.mode);
    }

    // The batch in the History.
    nlohmann::json batches = {{"op", "edit_batches"}};
    // Asks the core that the run wrote to. One batch is expected, so no other test may leave edits
    // in this home.
    const QList<EditBatch> listed =
        TestEnv::waitFor(Core::shared().query<QList<EditBatch>>(std::move(batches)));
    ASSERT_EQ(listed.size(), 1);
    EXPECT_TRUE(listed[0].batch.contains(QStringLiteral("-cmp-")));
    nlohmann::json request = {{"op", "edit_items"}, {"batch", listed[0].batch.toStdString()}};
    const QList<EditItem> edits = TestEnv::waitFor(Core::shared().query<QList<EditItem>>(std::move(request)));
    ASSERT_EQ(edits.size(), 3);
    for (const EditItem& e : edits) {
        EXPECT_TRUE(e.trashed.has_value());
        EXPECT_EQ(e.after, 500);
        EXPECT_FALSE(e.undone);
    }

    // Undo: the copies to the Trash, the originals back as they were.
    QStringList alerts;
    // The undo gets the items read back from the History, not the engine's jobs, so what was
    // recorded has to be enough to restore the files.
    TestEnv::waitFor(ShrinkEngine::undo(edits, shrinktest::realUndoLinks(state.activity(), &alerts)));
    EXPECT_TRUE(alerts.isEmpty()) << alerts.join(QLatin1Char('\n')).toStdString();
    for (const Original& o : originals) {
        EXPECT_EQ(TestEnv::readFile(o.path), o.bytes);
        EXPECT_EQ(QFileInfo(o.path).lastModified(), o.modified);
        EXPECT_EQ(modeOf(o.path), o.mode);
        EXPECT_FALSE(QFileInfo::exists(o.path.left(o.path.size() - 3) + QStringLiteral("jxl")));
    }
}

}  // namespace
