// Showing files selected in the desktop's file manager. The file manager is asked over the
// session D-Bus (org.freedesktop.FileManager1.ShowItems); when none answers, the folder that
// holds the first file is opened instead, so the user always ends up looking at the file.
// Asking never blocks the caller: the answer arrives later and is reported by revealed().
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>

class Reveal : public QObject {
    Q_OBJECT
  public:
    // How a folder is opened when no file manager answers; true when it was.
    using FolderOpener = std::function<bool(const QUrl&)>;

    // `busAddress` empty: the session bus, else the bus at that address (tests). `openFolder`
    // empty: the desktop's default handler (QDesktopServices::openUrl).
    explicit Reveal(const QString& busAddress = QString(), FolderOpener openFolder = {},
                    QObject* parent = nullptr);
    ~Reveal() override;

    // Asks to show `paths` (absolute paths) selected. Empty paths are left out; with none left
    // nothing is asked and nothing is reported.
    void show(const QStringList& paths);

    // The application's instance over the session bus, made on first use on the GUI thread.
    static Reveal& system();

  signals:
    // The request for `paths` was handled: by the file manager (`byFileManager` true), or by
    // opening the parent folder of the first path (`opened` says whether that worked).
    void revealed(const QStringList& paths, bool byFileManager, bool opened);

  private:
    void openParent(const QStringList& paths);

    QString m_connectionName;
    FolderOpener m_openFolder;
};
