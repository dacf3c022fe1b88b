// Quick Look: one preview, driven by `url` (the item shown; none = closed) and `items` (what
// the preview steps through). Plain files are shown as they are; photo-library items are
// exported to local files first, which can take a while, so the preview opens on the one
// selected item and gets the rest of the list afterwards. Each has a signal that is emitted
// only when an assignment changes it.
//
// The preview's readers (the player, the text view, the type sniffing) open the files by name,
// so each local file shown is kept (AccessTime::Keeper) from the moment it is shown until the
// preview closes and nothing of this process has it open any more (a player's threads read until
// it is torn down); then its access time is put back. A file the user
// opens from the preview is let go of, since that open is the user's. GUI thread only.
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QCoroTask>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <map>
#include <memory>
#include <optional>

#include "AccessTime.h"

class Notices;
class PhotosLibrary;
struct QuickLookTask;

class QuickLookState final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Quick Look belongs to AppState")

  public:
    // `photos` exports library items; `notices` shows the export's toasts. Both must outlive
    // the preview state (and its tasks).
    QuickLookState(PhotosLibrary& photos, Notices& notices, QObject* parent = nullptr);
    ~QuickLookState() override;

    const std::optional<QUrl>& url() const { return m_url; }
    void setURL(const std::optional<QUrl>& url);
    const QList<QUrl>& items() const { return m_items; }
    void setItems(const QList<QUrl>& items);

    // Opens the preview on `current` (none: the first path) over `paths`, or closes it when it
    // is open. Photo-library items are exported first: the preview opens on the one item, then
    // gets the first 60 paths of the list.
    void toggle(const QStringList& paths, const std::optional<QString>& current = std::nullopt);
    // Moves an open preview to `path` (the list's selection follows the keyboard); nothing
    // while it is closed.
    void follow(const QString& path);
    // The user opens `path` with another application: its access time is no longer put back.
    void opening(const QString& path);

  signals:
    void urlChanged();
    void itemsChanged();

  private:
    static QCoro::Task<std::optional<QUrl>> exportFile(QPointer<QuickLookState> self,
                                                       std::shared_ptr<QuickLookTask> task, QString path);
    static QCoro::Task<void> open(QPointer<QuickLookState> self, std::shared_ptr<QuickLookTask> task,
                                  QString shown, QStringList list);
    static QCoro::Task<void> move(QPointer<QuickLookState> self, std::shared_ptr<QuickLookTask> task,
                                  QString path);

    PhotosLibrary& m_photos;
    Notices& m_notices;
    std::optional<QUrl> m_url;
    QList<QUrl> m_items;
    std::shared_ptr<QuickLookTask> m_task;  // the running Photos export, if any
    // The files shown since the preview opened, by path.
    std::map<QString, std::unique_ptr<AccessTime::Keeper>> m_kept;
    // After a close: lets go of each kept file once no descriptor of this process refers to it.
    QTimer m_release;
    QElapsedTimer m_closedFor;
    void releaseLetGo();
};
