// A move across file systems copies the item and then removes the original: what is written to
// the original meanwhile must not be lost with it.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "FileMove.h"
#include "TestMain.h"
#include "Trash.h"

namespace {

using TestEnv::readFile;
using TestEnv::writeFile;

// A folder of the home's file system seen at a second place through a bind mount, which a
// rename cannot cross (EXDEV), as root; unmounted at destruction.
class BoundFolder {
  public:
    BoundFolder() {
        if (::geteuid() != 0) return;
        const QString real = TestEnv::freshDir(QStringLiteral("bound-real"));
        const QString at = TestEnv::freshDir(QStringLiteral("bound-at"));
        if (::mount(QFile::encodeName(real).constData(), QFile::encodeName(at).constData(), nullptr, MS_BIND,
                    nullptr) == 0)
            m_at = at;
    }
    ~BoundFolder() {
        if (!m_at.isEmpty()) ::umount2(QFile::encodeName(m_at).constData(), MNT_DETACH);
    }
    BoundFolder(const BoundFolder&) = delete;
    BoundFolder& operator=(const BoundFolder&) = delete;
    // The folder to reach it at; empty when there is none.
    const QString& at() const { return m_at; }

  private:
    QString m_at;
};

// Appends a numbered line to `path` every 10 ms until it has written `lines` or is stopped.
class Writer {
  public:
    Writer(QString path, int lines)
        : m_thread([this, path = std::move(path), lines] {
              QFile file(path);
              if (!file.open(QIODevice::Append)) return;
              for (int i = 0; i < lines && !m_stop; ++i) {
                  file.write(QByteArrayLiteral("line ") + QByteArray::number(i) + '\n');
                  file.flush();
                  ++m_written;
                  std::this_thread::sleep_for(std::chrono::milliseconds(10));
              }
          }) {}
    ~Writer() { finish(); }
    void finish() {
        if (m_thread.joinable()) m_thread.join();
    }
    int written() const { return m_written; }

  private:
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_written{0};
    std::thread m_thread;
};

// Makes each copy across file systems wait, after a file's bytes are copied, until `writer` has
// begun and ended another line since (at most 10 s): the original then changed during its copy.
void waitInCopiesFor(const Writer& writer) {
    FileMove::afterEachFileCopied([&writer](const std::string&) {
        const int at = writer.written();
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (writer.written() <= at + 1 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    });
}

// The places a source is copied from: a bind mount of a folder of the home's file system (root
// only), another file system, or a move forced across on the home's own.
struct Place {
    const char* what;
    QString folder;
    bool forced;
};

QList<Place> placesToCopyFrom(const BoundFolder& bound) {
    QList<Place> out;
    if (!bound.at().isEmpty()) out.append({"a bind mount", bound.at(), false});
    if (const QString other = TestEnv::otherFileSystem(); !other.isEmpty()) {
        QByteArray tmpl = QFile::encodeName(other) + "/plenko-change-XXXXXX";
        if (::mkdtemp(tmpl.data())) out.append({"another file system", QFile::decodeName(tmpl), false});
    }
    out.append({"a move forced across", TestEnv::freshDir(QStringLiteral("forced")), true});
    return out;
}

// A log that another process appended to while it was moved across file systems was moved "with
// success": the original was removed once its copy was made, and every line written after the
// copy went to a file that was already unlinked. A source written to while it is copied keeps
// its place, whole, and its copy is taken back.
TEST(FileMoveChanges, AFileAppendedToWhileItIsCopiedStays) {
    const BoundFolder bound;
    for (const Place& place : placesToCopyFrom(bound)) {
        SCOPED_TRACE(place.what);
        const QString log = writeFile(place.folder + QStringLiteral("/session.log"), QByteArray(200000, 'l'));
        const QString target = TestEnv::freshDir(QStringLiteral("to")) + QStringLiteral("/session.log");
        if (place.forced) FileMove::forceRoute(FileMove::Route::AcrossFileSystems);
        Writer writer(log, 400);
        waitInCopiesFor(writer);
        const std::optional<QString> failed = FileMove::withoutReplacing(log, target);
        FileMove::afterEachFileCopied({});
        FileMove::forceRoute(FileMove::Route::System);
        writer.finish();
        EXPECT_EQ(failed, QStringLiteral("It changed while it was being copied, so it stays where it is"));
        EXPECT_FALSE(QFileInfo::exists(target));
        EXPECT_EQ(
            QDir(QFileInfo(target).path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList());
        const QByteArray kept = readFile(log);
        EXPECT_EQ(kept.count('\n'), 400) << "every line the writer wrote is in the original";
        QFile::remove(log);
    }
}

// The same for a folder that gains a file while its copy is made: it stays as it is, with the
// file, and nothing of the copy is left.
TEST(FileMoveChanges, AFolderThatGainsAFileWhileItIsCopiedStays) {
    const BoundFolder bound;
    for (const Place& place : placesToCopyFrom(bound)) {
        SCOPED_TRACE(place.what);
        const QString folder = place.folder + QStringLiteral("/Take 3");
        writeFile(folder + QStringLiteral("/a.wav"), QByteArray(5000, 'a'));
        const QString target = TestEnv::freshDir(QStringLiteral("to")) + QStringLiteral("/Take 3");
        if (place.forced) FileMove::forceRoute(FileMove::Route::AcrossFileSystems);
        std::once_flag added;
        FileMove::afterEachFileCopied([&](const std::string&) {
            std::call_once(added, [&] { writeFile(folder + QStringLiteral("/b.wav"), QByteArray(10, 'b')); });
        });
        const std::optional<QString> failed = FileMove::withoutReplacing(folder, target);
        FileMove::afterEachFileCopied({});
        FileMove::forceRoute(FileMove::Route::System);
        EXPECT_EQ(failed, QStringLiteral("It changed while it was being copied, so it stays where it is"));
        EXPECT_FALSE(QFileInfo::exists(target));
        EXPECT_EQ(QDir(folder).entryList(QDir::Files),
                  (QStringList{QStringLiteral("a.wav"), QStringLiteral("b.wav")}));
        QDir(folder).removeRecursively();
    }
}

// Through a bind mount the Trash copies too: a log appended to meanwhile stays, whole, and the
// Trash keeps no part of it.
TEST(FileMoveChanges, TrashingALogAppendedToThroughABindMountLeavesItWhole) {
    const BoundFolder bound;
    if (bound.at().isEmpty()) GTEST_SKIP() << "a bind mount needs root";
    const QString log = writeFile(bound.at() + QStringLiteral("/render.log"), QByteArray(100000, 'r'));
    const QString trashFiles = FreedesktopTrash::homeTrash() + QStringLiteral("/files");
    const QStringList inTrash =
        QDir(trashFiles).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    Writer writer(log, 400);
    waitInCopiesFor(writer);
    FreedesktopTrash trash;
    const Trash::Moved moved = trash.moveToTrash(log);
    FileMove::afterEachFileCopied({});
    writer.finish();
    EXPECT_EQ(moved.error, QStringLiteral("It changed while it was being copied, so it stays where it is"));
    EXPECT_EQ(readFile(log).count('\n'), 400);
    EXPECT_EQ(QDir(trashFiles).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), inTrash);
}

}  // namespace
