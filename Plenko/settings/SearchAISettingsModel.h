// The model of the settings window's Search & AI tab (SearchAISettings.qml): the meaning
// model's variants and parts, the indexed-types scope editor, the photo-understanding section
// and the Index section (vector length with its confirmation, automatic indexing, the status,
// the counts and the commands). It stores no setting of its own: every change is a call on
// the meaning-index runner (through SearchAIRunner), the photo analyser or the scan settings.
// What it keeps is the tab's view state: the length waiting for confirmation, the re-index
// confirmation, the photo counts and the edited copy of the scope, whose write waits 600 ms
// after the last change (on an injectable DelayClock).
//
// GUI thread only. `active` follows whether the tab is shown; its tasks run only then.
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QVariantList>
#include <memory>
#include <optional>

#include "DelayClock.h"
#include "SearchAIRunner.h"

class IndexRevision;
class ScanSettings;
class VisualAnalyzer;

// The decoded reply of "vision_stats"; every member is required.
struct PhotoStats {
    qint64 total = 0;
    qint64 analyzed = 0;
    qint64 read = 0;
    qint64 withFaces = 0;
    qint64 utility = 0;
    bool operator==(const PhotoStats&) const = default;
};
void decodeRecord(const nlohmann::json& j, PhotoStats& out, const JsonDecode::Path& at);

class SearchAISettingsModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // The index revision: a new one re-reads the counts while the tab is shown.
    Q_PROPERTY(
        IndexRevision* indexRevision READ indexRevision WRITE setIndexRevision NOTIFY indexRevisionChanged)
    Q_MOC_INCLUDE("IndexRevision.h")
    // The setting of the photo pass after each scan.
    Q_PROPERTY(ScanSettings* scanSettings READ scanSettings WRITE setScanSettings NOTIFY scanSettingsChanged)
    Q_MOC_INCLUDE("ScanSettings.h")
    // The meaning-index runner the tab shows and drives; none: nothing installed, nothing to do.
    Q_PROPERTY(EmbedRunner* embed READ embed WRITE setEmbed NOTIFY embedChanged)
    // The photo analyser whose pass the photo section shows and starts, and whose store's
    // counts it shows; none: no pass, no counts.
    Q_PROPERTY(VisualAnalyzer* analyzer READ analyzer WRITE setAnalyzer NOTIFY analyzerChanged)
    Q_MOC_INCLUDE("VisualAnalyzer.h")
    Q_PROPERTY(bool active READ active WRITE setActive NOTIFY activeChanged)
    // Grows on every change the tab shows; bindings that call functions read it.
    Q_PROPERTY(int revision READ revision NOTIFY changed)
    // Section "Search & AI": one map per catalogue variant: id, title, subtitle, controls
    // ("spinner", "inUse", "download", "installed" or "use") and enabled.
    Q_PROPERTY(QVariantList variants READ variants NOTIFY changed)
    // Section "Parts".
    Q_PROPERTY(QString photosLabel READ photosLabel NOTIFY changed)
    Q_PROPERTY(QString audioLabel READ audioLabel NOTIFY changed)
    Q_PROPERTY(bool photosOn READ photosOn NOTIFY changed)
    Q_PROPERTY(bool audioOn READ audioOn NOTIFY changed)
    // Section "Photo understanding": "on", "downloading", "turnOn" or "download", and the
    // row's text (the button's for the last two).
    Q_PROPERTY(QString photosPartKind READ photosPartKind NOTIFY changed)
    Q_PROPERTY(QString photosPartText READ photosPartText NOTIFY changed)
    Q_PROPERTY(bool hasPhotoStats READ hasPhotoStats NOTIFY changed)
    Q_PROPERTY(QString lookedAtText READ lookedAtText NOTIFY changed)
    Q_PROPERTY(QString foundText READ foundText NOTIFY changed)
    Q_PROPERTY(QString unreadText READ unreadText NOTIFY changed)  // "" when not shown
    Q_PROPERTY(bool visionAuto READ visionAuto WRITE setVisionAuto NOTIFY changed)
    Q_PROPERTY(bool analyzerWorking READ analyzerWorking NOTIFY changed)
    Q_PROPERTY(double analyzerProgress READ analyzerProgress NOTIFY changed)
    Q_PROPERTY(QString analyzerText READ analyzerText NOTIFY changed)
    // Section "What to index": the edited copy. Each group is a map of name, title, exts (the
    // extensions joined by ", ") and on.
    Q_PROPERTY(QString scopeMode READ scopeMode WRITE setScopeMode NOTIFY changed)
    Q_PROPERTY(QVariantList scopeGroups READ scopeGroupRows NOTIFY changed)
    Q_PROPERTY(QString scopeOther READ scopeOther WRITE setScopeOther NOTIFY changed)
    // Section "Index".
    Q_PROPERTY(QVariantList dims READ dims CONSTANT)
    Q_PROPERTY(int selectedDim READ selectedDim NOTIFY changed)
    Q_PROPERTY(bool resizeShown READ resizeShown NOTIFY changed)
    Q_PROPERTY(QString resizeMessage READ resizeMessage NOTIFY changed)
    Q_PROPERTY(bool reindexShown READ reindexShown NOTIFY changed)
    Q_PROPERTY(bool autoIndex READ autoIndex WRITE setAutoIndex NOTIFY changed)
    // "downloading", "indexing", "failed", "loading" or "idle"; the line, its bar's value and
    // the failure's tooltip.
    Q_PROPERTY(QString statusKind READ statusKind NOTIFY changed)
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
    Q_PROPERTY(double statusProgress READ statusProgress NOTIFY changed)
    Q_PROPERTY(QString statusTip READ statusTip NOTIFY changed)
    Q_PROPERTY(QString statsLine READ statsLine NOTIFY changed)      // "" when not shown
    Q_PROPERTY(QString pendingLine READ pendingLine NOTIFY changed)  // "" when not shown
    Q_PROPERTY(bool indexEnabled READ indexEnabled NOTIFY changed)   // Index Remaining, Re-index All…
    Q_PROPERTY(bool stopEnabled READ stopEnabled NOTIFY changed)

  public:
    explicit SearchAISettingsModel(QObject* parent = nullptr);
    ~SearchAISettingsModel() override;

    IndexRevision* indexRevision() const;
    void setIndexRevision(IndexRevision* revision);
    ScanSettings* scanSettings() const;
    void setScanSettings(ScanSettings* settings);
    EmbedRunner* embed() const { return m_embed; }
    // Drives `embed` through SearchAIRunner::over, unless a runner of a test's is set.
    void setEmbed(EmbedRunner* embed);
    VisualAnalyzer* analyzer() const;
    void setAnalyzer(VisualAnalyzer* analyzer);
    // For tests: the runner to use in place of the one over the embed runner, and the clock of
    // the scope write (DelayClock::system() by default). Each must outlive the model.
    void setRunner(SearchAIRunner* runner);
    void setClock(DelayClock* clock) { m_clock = clock; }

    bool active() const { return m_active; }
    // Turning it on runs what the tab does when it is shown: the statistics, the scope (then
    // syncScope()) and the photo counts.
    void setActive(bool on);
    int revision() const { return m_revision; }

    // --- variants and parts
    QVariantList variants() const;
    // The size a variant's row shows: the text part, plus each other part the runner has
    // chosen or installed.
    qint64 bytes(const EmbedVariant& variant) const;
    QString towerLabel(const QString& title, const QString& key) const;
    QString photosLabel() const { return towerLabel(QStringLiteral("Photos"), QStringLiteral("vision")); }
    QString audioLabel() const { return towerLabel(QStringLiteral("Audio"), QStringLiteral("audio")); }
    bool photosOn() const;
    bool audioOn() const;
    Q_INVOKABLE void setTower(const QString& key, bool on);
    Q_INVOKABLE void download();
    Q_INVOKABLE void use(const QString& id);
    Q_INVOKABLE void remove(const QString& id);

    // --- photo understanding
    QString photosPartKind() const;
    QString photosPartText() const;
    Q_INVOKABLE void installPhotosPart();
    const std::optional<PhotoStats>& photoStats() const { return m_photoStats; }
    bool hasPhotoStats() const { return m_photoStats.has_value(); }
    QString lookedAtText() const;
    QString foundText() const;
    QString unreadText() const;
    bool visionAuto() const;
    void setVisionAuto(bool on);
    bool analyzerWorking() const;
    double analyzerProgress() const;
    QString analyzerText() const;
    Q_INVOKABLE void lookAtPhotos();
    Q_INVOKABLE void stopPhotos();

    // --- what to index
    QString scopeMode() const { return m_scopeMode; }
    void setScopeMode(const QString& mode);
    QVariantList scopeGroupRows() const;
    Q_INVOKABLE void setGroup(const QString& name, bool on);
    QString scopeOther() const { return m_scopeOther; }
    void setScopeOther(const QString& text);
    const QSet<QString>& groupsOn() const { return m_scopeGroups; }
    // Copies the runner's scope into the edited copy: whole groups as switches, the rest as
    // text.
    void syncScope();
    // The extensions to send for the edited copy: the groups switched on, then the typed
    // pieces exactly as typed (empty pieces dropped).
    QStringList draftExts() const;
    // Replaces a waiting write by one of the current mode and list, 600 ms from now.
    void scheduleScope();
    // The title of a group: the built-in one, else the name with each word capitalised.
    static QString groupTitle(const QString& name);

    // --- index
    QVariantList dims() const;
    int selectedDim() const;
    const std::optional<int>& pendingDim() const { return m_pendingDim; }
    // A picked length: another one than the runner's waits for the confirmation.
    Q_INVOKABLE void chooseDim(int dim);
    bool resizeShown() const { return m_pendingDim.has_value(); }
    QString resizeMessage() const;
    Q_INVOKABLE void rebuildIndex();
    Q_INVOKABLE void cancelResize();
    bool reindexShown() const { return m_confirmReindex; }
    Q_INVOKABLE void askReindex();
    Q_INVOKABLE void reindexAll();
    Q_INVOKABLE void cancelReindex();
    bool autoIndex() const;
    void setAutoIndex(bool on);
    QString statusKind() const;
    QString statusText() const;
    double statusProgress() const;
    QString statusTip() const;
    QString statsLine() const;
    QString pendingLine() const;
    bool indexEnabled() const;
    bool stopEnabled() const;
    Q_INVOKABLE void indexRemaining();
    Q_INVOKABLE void stop();

  signals:
    void indexRevisionChanged();
    void scanSettingsChanged();
    void embedChanged();
    void analyzerChanged();
    void activeChanged();
    void changed();

  private:
    void bump();
    void attach();
    bool installed() const;
    bool working() const;
    bool downloading() const;
    std::optional<EmbedVariant> currentVariant() const;
    QString photoKey() const;
    void followPhotoKey();
    void refreshStats();
    static QCoro::Task<void> loadScopeAndSync(QPointer<SearchAISettingsModel> self);
    static QCoro::Task<void> loadPhotoStats(QPointer<SearchAISettingsModel> self, qint64 generation);
    static QCoro::Task<void> writeScope(QPointer<SearchAIRunner> runner, QString mode, QStringList exts);
    void fireScopeWrite();

    QPointer<IndexRevision> m_indexRevision;
    QPointer<ScanSettings> m_scan;
    QPointer<EmbedRunner> m_embed;
    std::unique_ptr<SearchAIRunner> m_own;  // over m_embed
    QPointer<SearchAIRunner> m_runner;
    QPointer<VisualAnalyzer> m_analyzer;
    DelayClock* m_clock = nullptr;
    QList<QMetaObject::Connection> m_connections;
    bool m_active = false;
    int m_revision = 0;

    std::optional<int> m_pendingDim;
    bool m_confirmReindex = false;
    std::optional<PhotoStats> m_photoStats;
    QString m_photoKeyShown;       // the key the last photo-count load ran for
    qint64 m_photoGeneration = 0;  // only the newest load stores its answer

    QString m_scopeMode = QStringLiteral("only");
    QSet<QString> m_scopeGroups;
    QString m_scopeOther;
    std::optional<DelayClock::Ticket> m_scopeTicket;
    QString m_scheduledMode;  // what the waiting write sends
    QStringList m_scheduledExts;
};
