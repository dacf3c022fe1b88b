// Choosing folders for a scan. The desktop's file chooser portal
// (org.freedesktop.portal.FileChooser over the session bus) lets the user pick several folders
// at once; where no portal answers, the picker asks its view to show the toolkit's own folder
// dialog, which picks one folder at a time. Either way the outcome arrives later as picked()
// or cancelled(). GUI thread only.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class FolderPicker : public QObject {
    Q_OBJECT
  public:
    explicit FolderPicker(QObject* parent = nullptr) : QObject(parent) {}

    // Starts a choice of folders, opening in `startFolder`. Returns at once; exactly one of
    // picked(), cancelled() or dialogNeeded() follows.
    virtual void pick(const QString& startFolder) = 0;

    // The application's picker over the session bus's portal, made on first use.
    static FolderPicker& system();

  signals:
    // The user confirmed: the absolute paths of the chosen folders, in the chooser's order.
    void picked(const QStringList& paths);
    void cancelled();
    // No portal could be asked: the view shows its own dialog, starting in `startFolder`.
    void dialogNeeded(const QString& startFolder);
};

// The portal picker; `busAddress` empty means the session bus (tests give their own).
class PortalFolderPicker final : public FolderPicker {
    Q_OBJECT
  public:
    explicit PortalFolderPicker(const QString& busAddress = QString(), QObject* parent = nullptr);
    ~PortalFolderPicker() override;

    void pick(const QString& startFolder) override;

  private:
    QString m_connectionName;
};
