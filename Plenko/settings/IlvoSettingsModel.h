// The model of the settings window's Ilvo tab (IlvoSettingsTab.qml): the runner's state in one
// line, one row per catalogue model with its controls, the custom install, the progress line
// and log of an installation, the automatic run after each scan, reading photos and forgetting
// the stored answers. Every change goes through the runner, or for forgetting through one core
// request. GUI thread only.
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>

#include "IlvoCatalog.h"
#include "IlvoRunner.h"

class IndexRevision;
class ScanSettings;
class VisualAnalyzer;

class IlvoSettingsModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // The setting of the run after each scan.
    Q_PROPERTY(ScanSettings* scanSettings READ scanSettings WRITE setScanSettings NOTIFY scanSettingsChanged)
    Q_MOC_INCLUDE("ScanSettings.h")
    // Raised once a change of model or the forgetting is done: the pages re-read Ilvo's answers.
    Q_PROPERTY(
        IndexRevision* indexRevision READ indexRevision WRITE setIndexRevision NOTIFY indexRevisionChanged)
    Q_MOC_INCLUDE("IndexRevision.h")
    // The runner the tab shows and drives.
    Q_PROPERTY(IlvoRunner* ilvo READ runner WRITE setIlvo NOTIFY ilvoChanged)
    // The photo analyser; while it looks at photos, Ilvo does not read them.
    Q_PROPERTY(VisualAnalyzer* analyzer READ analyzer WRITE setAnalyzer NOTIFY analyzerChanged)
    Q_MOC_INCLUDE("VisualAnalyzer.h")
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
    // One map per catalogue model: id, title, subtitle, controls ("spinner", "inUse", "use"
    // or "install") and enabled (the row's buttons).
    Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(bool installing READ installing NOTIFY changed)
    Q_PROPERTY(QString progressLine READ progressLine NOTIFY changed)
    Q_PROPERTY(QString installLog READ installLog NOTIFY changed)
    Q_PROPERTY(bool autoRun READ autoRun WRITE setAutoRun NOTIFY changed)
    Q_PROPERTY(bool autoEnabled READ autoEnabled NOTIFY changed)
    Q_PROPERTY(bool readPhotosEnabled READ readPhotosEnabled NOTIFY changed)

  public:
    enum class Controls { spinner, inUse, use, install };

    // The status line: "Ready", "Classifying (12)", "Error: ..." and so on.
    static QString statusText(const IlvoRunner::Status& status, int processed);
    // The second line of a model row: detail, licence and size, the non-empty ones joined by " · ".
    static QString subtitle(const IlvoCatalog::Model& model);
    static Controls controls(bool installing, bool chosen, bool downloaded);
    // The last non-empty line of the log, else "Downloading…".
    static QString lastLine(const QString& log);
    // Whether the custom Install button may be pressed for `text`.
    Q_INVOKABLE bool canInstallCustom(const QString& text) const;

    explicit IlvoSettingsModel(QObject* parent = nullptr);

    ScanSettings* scanSettings() const;
    void setScanSettings(ScanSettings* settings);
    IndexRevision* indexRevision() const;
    void setIndexRevision(IndexRevision* revision);
    IlvoRunner* runner() const { return m_ilvo; }
    void setIlvo(IlvoRunner* ilvo);
    VisualAnalyzer* analyzer() const;
    void setAnalyzer(VisualAnalyzer* visual);

    QString statusText() const;
    QVariantList rows() const;
    bool busy() const;
    bool installing() const;
    QString progressLine() const;
    QString installLog() const;
    bool autoRun() const;
    void setAutoRun(bool on);
    bool autoEnabled() const;
    bool readPhotosEnabled() const;

    Q_INVOKABLE void install(const QString& id);
    Q_INVOKABLE void use(const QString& id);
    Q_INVOKABLE void remove(const QString& id);
    // Passes the text on exactly as typed; the runner trims and checks it.
    Q_INVOKABLE void installCustom(const QString& text);
    Q_INVOKABLE void readPhotos();
    // Drops every stored Ilvo answer ({"op": "ilvo_clear"}) and bumps the revision, also when
    // the request fails.
    Q_INVOKABLE void forget();

  signals:
    void scanSettingsChanged();
    void indexRevisionChanged();
    void ilvoChanged();
    void analyzerChanged();
    void changed();

  private:
    // Follows the scan settings, the runner and the analyser as they are now.
    void follow();
    static QCoro::Task<void> useTask(QPointer<IndexRevision> revision, QPointer<IlvoRunner> ilvo, QString id);
    static QCoro::Task<void> removeTask(QPointer<IndexRevision> revision, QPointer<IlvoRunner> ilvo,
                                        QString id);
    static QCoro::Task<void> forgetTask(QPointer<IndexRevision> revision, QPointer<IlvoRunner> ilvo);

    QPointer<ScanSettings> m_scan;
    QPointer<IndexRevision> m_revision;
    QPointer<IlvoRunner> m_ilvo;
    QPointer<VisualAnalyzer> m_visual;
    QList<QMetaObject::Connection> m_connections;
};
