// Reveal in the file manager, against a private bus: with a file manager the paths go as
// file URIs to ShowItems and nothing is opened; without one (or without any bus) the folder
// holding the first path is opened; empty paths ask nothing.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include "PrivateBus.h"
#include "Reveal.h"
#include "TestMain.h"

namespace {

// The file manager's interface, as far as ShowItems goes.
class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

  public:
    QList<QStringList> calls;
    QStringList startupIds;

  public slots:
    void ShowItems(const QStringList& uris, const QString& startupId) {
        calls.append(uris);
        startupIds.append(startupId);
    }
};

class RevealBus : public PrivateBus {
  protected:
    void startFileManager() {
        publish(&fileManager, QStringLiteral("/org/freedesktop/FileManager1"),
                QStringLiteral("org.freedesktop.FileManager1"));
    }

    Reveal::FolderOpener recordingOpener() {
        return [this](const QUrl& url) {
            opened.append(url);
            return true;
        };
    }

    FakeFileManager fileManager;
    QList<QUrl> opened;
};

TEST_F(RevealBus, TheFileManagerGetsFileUris) {
    startFileManager();
    Reveal reveal(address, recordingOpener());
    QSignalSpy spy(&reveal, &Reveal::revealed);
    reveal.show({QStringLiteral("/home/u/My Photos/a#1.jpg"), QString(), QStringLiteral("/home/u/b.txt")});
    ASSERT_TRUE(!spy.isEmpty() || spy.wait(5000));
    ASSERT_EQ(fileManager.calls.size(), 1);
    EXPECT_EQ(fileManager.calls[0], (QStringList{QStringLiteral("file:///home/u/My%20Photos/a%231.jpg"),
                                                 QStringLiteral("file:///home/u/b.txt")}));
    EXPECT_EQ(fileManager.startupIds[0], QString());
    EXPECT_EQ(spy[0][0].toStringList().size(), 2);
    EXPECT_TRUE(spy[0][1].toBool());
    EXPECT_TRUE(opened.isEmpty());
}

TEST_F(RevealBus, WithoutAFileManagerTheParentFolderOpens) {
    Reveal reveal(address, recordingOpener());
    QSignalSpy spy(&reveal, &Reveal::revealed);
    reveal.show({QStringLiteral("/home/u/Music/song.flac"), QStringLiteral("/elsewhere/x")});
    ASSERT_TRUE(!spy.isEmpty() || spy.wait(5000));
    EXPECT_FALSE(spy[0][1].toBool());
    EXPECT_TRUE(spy[0][2].toBool());
    EXPECT_EQ(opened, (QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("/home/u/Music"))}));
}

TEST(Reveal, WithoutABusTheParentFolderOpensAndNothingIsAskedForNoPaths) {
    QList<QUrl> opened;
    Reveal reveal(QStringLiteral("unix:path=/nonexistent/bus"), [&](const QUrl& url) {
        opened.append(url);
        return false;
    });
    QSignalSpy spy(&reveal, &Reveal::revealed);
    reveal.show({QString()});
    reveal.show({});
    EXPECT_EQ(spy.size(), 0);
    reveal.show({QStringLiteral("/a/b/c.txt")});
    ASSERT_EQ(spy.size(), 1);
    EXPECT_FALSE(spy[0][2].toBool());  // the opener's own failure is passed on
    EXPECT_EQ(opened, (QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("/a/b"))}));
}

}  // namespace

#include "RevealTest.moc"
