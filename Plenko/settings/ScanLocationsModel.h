// The scan-location picker's model: one row per preset place that exists, each with whether
// it is on or already covered by another root and the line shown under its title; the custom
// folders (roots that are no preset); and the picker's edits of the scan settings' roots, which
// the settings store at once. Folders are added through a FolderPicker. Nothing is cached: the
// presets are read again at every change of the roots and at refresh(). GUI thread only.
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QAbstractListModel>
#include <QList>
#include <QPointer>
#include <QUrl>
#include <QVariantList>

#include "ScanLocation.h"

class FolderPicker;
class ScanSettings;

class ScanLocationsModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("ScanSettings.h")
    Q_PROPERTY(ScanSettings* scanSettings READ scanSettings WRITE setScanSettings NOTIFY scanSettingsChanged)
    Q_PROPERTY(QVariantList custom READ custom NOTIFY changed)
    Q_PROPERTY(bool empty READ empty NOTIFY changed)

  public:
    enum class Role {
        locationId = Qt::UserRole + 1,
        title,
        symbol,
        path,
        on,
        covered,
        enabled,
        detail,
        checkSymbol,
        checkTone,
    };
    Q_ENUM(Role)

    explicit ScanLocationsModel(QObject* parent = nullptr);
    ~ScanLocationsModel() override;

    ScanSettings* scanSettings() const;
    void setScanSettings(ScanSettings* settings);
    // Borrowed; must outlive the model. The default is FolderPicker::system().
    void setPicker(FolderPicker* picker);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The roots that are no preset's path, in list order, each as {path, display, inside}:
    // the home-abbreviated path and "(inside ~/…)" when another root covers it, else "".
    QVariantList custom() const;
    bool empty() const;

    // The picker's edits of the roots.
    Q_INVOKABLE void toggle(const QString& path);
    Q_INVOKABLE void remove(const QString& path);
    // Asks the picker for folders, starting in the home folder; chosen ones are added.
    Q_INVOKABLE void addCustom();
    // Appends each path that is not listed yet.
    Q_INVOKABLE void addPaths(const QStringList& paths);
    // The view's own dialog hands its choice here: a local folder's URL, added as its path.
    Q_INVOKABLE void addFolder(const QUrl& url);
    // Reads the presets again (folders may have appeared or gone).
    Q_INVOKABLE void refresh();

  signals:
    void scanSettingsChanged();
    void changed();
    // No portal answered: the view shows its own folder dialog there, then calls addFolder().
    void dialogNeeded(const QUrl& startFolder);

  private:
    QStringList roots() const;
    void setRoots(const QStringList& roots);
    void connectPicker();

    QPointer<ScanSettings> m_settings;
    QPointer<FolderPicker> m_picker;
    QList<ScanLocation> m_presets;
    QList<QMetaObject::Connection> m_pickerConnections;
    bool m_waiting = false;  // a choice of ours is open in the picker
};
