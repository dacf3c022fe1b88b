// The Clean Up page's model: it loads the core's piles and the first page of duplicate copies,
// refreshes the housekeeping groups and fetches the meaning clusters, each in a task keyed by
// what it depends on, and turns them into the page's sections and rows (SuggestionRows). It
// holds the one open row, the selection its file lists share with the selection bar, and
// carries out the rows' two actions: a group to the Trash through one trash request, and the
// Trash emptied after its confirmation. CleanupView.qml lays it out.
//
// Loads: "revision|showAppFiles" reloads piles and copies; the revision refreshes the
// housekeeping groups; "revision|text tower|stored vectors" reloads the clusters; a new tick of
// the Ilvo runner or the photo analyser reloads the piles alone. Each of these services is
// handed to the page (by its view); without one, what it adds is not there. A load replaces what is shown
// only when it returns, and only the newest of each kind does; a failed pile load keeps the
// piles shown, a failed copies load hides the copies row. The safe section's total is what its
// groups free together (PlanTotal), shown once counted.
//
// One per visit of the page; GUI thread only.
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <functional>
#include <memory>
#include <optional>

#include "CleanupPlan.h"
#include "CleanupSelection.h"
#include "CopiesListModel.h"
#include "KeyedQuery.h"
#include "PlanTotal.h"
#include "SelectionBarModel.h"
#include "SuggestionRows.h"

class AppState;
class Core;
class EmbedRunner;
class IlvoRunner;
class VisualAnalyzer;

// One section of the page: its title, total and note over its rows.
class CleanupSection : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("A section of the Clean Up page")
    Q_PROPERTY(bool shown READ shown NOTIFY changed)
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString note READ note CONSTANT)
    Q_PROPERTY(QString totalText READ totalText NOTIFY changed)  // empty: no total
    Q_PROPERTY(CleanupRowsModel* rows READ rows CONSTANT)

  public:
    CleanupSection(QString title, QString note, QObject* parent = nullptr);

    bool shown() const { return m_shown; }
    QString title() const { return m_title; }
    QString note() const { return m_note; }
    QString totalText() const { return m_total; }
    CleanupRowsModel* rows() const { return m_rows; }

    void set(bool shown, const std::optional<qint64>& total, QList<SuggestionRow> rows);

  signals:
    void changed();

  private:
    const QString m_title, m_note;
    bool m_shown = false;
    QString m_total;
    CleanupRowsModel* m_rows;
};

// Where the page gets the meaning clusters: whether the embedding model's text tower is
// installed, how many vectors the store holds (none before they were read), and the clusters
// with their names (asked only with the tower and at least one vector).
struct SimilarSource {
    std::function<bool()> hasTextTower;
    std::function<std::optional<qint64>()> storedVectors;
    std::function<QCoro::Task<QList<ClusterGroup>>()> clusters;

    // The meaning-index runner's; none has no text tower and no clusters.
    static SimilarSource of(EmbedRunner* embed);
};

class CleanupPage : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("AppState.h")
    Q_PROPERTY(AppState* appState READ appState WRITE setAppState NOTIFY appStateChanged)
    // The housekeeping groups' model, which also empties the Trash.
    Q_PROPERTY(Maintenance* maintenance READ maintenance WRITE setMaintenance NOTIFY maintenanceChanged)
    // The runner and the analyser whose new ticks reload the piles.
    Q_PROPERTY(IlvoRunner* ilvo READ ilvo WRITE setIlvo NOTIFY ilvoChanged)
    Q_PROPERTY(VisualAnalyzer* analyzer READ analyzer WRITE setAnalyzer NOTIFY analyzerChanged)
    // The meaning-index runner the clusters come from (unless a test set their source).
    Q_PROPERTY(EmbedRunner* embed READ embed WRITE setEmbed NOTIFY embedChanged)
    Q_MOC_INCLUDE("EmbedRunner.h")
    Q_MOC_INCLUDE("IlvoRunner.h")
    Q_MOC_INCLUDE("VisualAnalyzer.h")
    Q_PROPERTY(bool loaded READ loaded NOTIFY loadedChanged)
    Q_PROPERTY(bool emptyShown READ emptyShown NOTIFY sectionsChanged)
    Q_PROPERTY(QString open READ openText NOTIFY openChanged)
    Q_PROPERTY(bool showAppFiles READ showAppFiles WRITE setShowAppFiles NOTIFY showAppFilesChanged)
    Q_PROPERTY(CleanupSection* safe READ safe CONSTANT)
    Q_PROPERTY(CleanupSection* look READ look CONSTANT)
    Q_PROPERTY(CleanupSection* similar READ similar CONSTANT)
    Q_PROPERTY(CleanupSection* trash READ trash CONSTANT)
    Q_PROPERTY(CleanupSelection* selection READ selection CONSTANT)
    Q_PROPERTY(SelectionBarModel* bar READ bar CONSTANT)
    Q_PROPERTY(CopiesListModel* copies READ copiesList CONSTANT)
    // The Empty Trash confirmation.
    Q_PROPERTY(bool confirmEmpty READ confirmEmpty WRITE setConfirmEmpty NOTIFY confirmEmptyChanged)
    Q_PROPERTY(QString emptyTrashTitle READ emptyTrashTitle NOTIFY sectionsChanged)
    Q_PROPERTY(QString emptyTrashButton READ emptyTrashButton NOTIFY sectionsChanged)
    Q_PROPERTY(bool canEmptyTrash READ canEmptyTrash NOTIFY canEmptyTrashChanged)
    // What emptying deletes, listed in the confirmation: {name, sizeText} per Trash entry.
    Q_PROPERTY(QVariantList emptyTrashFiles READ emptyTrashFiles NOTIFY sectionsChanged)

  public:
    explicit CleanupPage(QObject* parent = nullptr);
    ~CleanupPage() override;

    AppState* appState() const;
    // Starts the page over `state`: reads "openPile" and "dupsShowAppFiles", starts the three
    // loads and follows their keys. Only the first state given counts.
    void setAppState(AppState* state);
    Maintenance* maintenance() const { return m_maintenance; }
    void setMaintenance(Maintenance* maintenance);
    IlvoRunner* ilvo() const;
    void setIlvo(IlvoRunner* ilvo);
    VisualAnalyzer* analyzer() const;
    void setAnalyzer(VisualAnalyzer* visual);
    EmbedRunner* embed() const;
    void setEmbed(EmbedRunner* embed);
    // Replaces where the clusters come from (tests), for good; the clusters key is looked at again.
    void setSimilarSource(SimilarSource source);
    // The text tower or the number of stored vectors may have changed: reloads the clusters
    // when the key they make changed.
    void similarInputsChanged();

    bool loaded() const { return m_loaded; }
    bool emptyShown() const;
    const std::optional<QString>& open() const { return m_open; }
    QString openText() const { return m_open.value_or(QString()); }
    bool showAppFiles() const { return m_showAppFiles; }
    void setShowAppFiles(bool on);

    CleanupSection* safe() const { return m_safe; }
    CleanupSection* look() const { return m_look; }
    CleanupSection* similar() const { return m_similar; }
    CleanupSection* trash() const { return m_trash; }
    CleanupSelection* selection() const { return m_selection; }
    SelectionBarModel* bar() const { return m_bar; }
    CopiesListModel* copiesList() const { return m_copiesList; }

    // The plan of what the page shows now.
    CleanupPlan plan() const;
    const QList<ClusterGroup>& clusters() const { return m_clusters; }

    bool confirmEmpty() const { return m_confirmEmpty; }
    void setConfirmEmpty(bool on);
    QString emptyTrashTitle() const;
    QString emptyTrashButton() const;
    bool canEmptyTrash() const;
    QVariantList emptyTrashFiles() const;

    // Opens the row, or closes it when it is the open one; the one open before closes.
    Q_INVOKABLE void toggle(const QString& id);
    // The row's trash button: a pile, the copies or a housekeeping group as one trash request
    // (nothing when it yields no file); the Trash row asks to empty it. Not named "trash": QML
    // would find the section property of that name instead.
    Q_INVOKABLE void trashRow(const QString& id);
    // Empties the Trash (the confirmation's button); nothing while it is being emptied.
    Q_INVOKABLE void emptyTrash();
    Q_INVOKABLE void browse();

    // The group a row id names, when the page shows it.
    std::optional<CleanupPlan::Group> groupOf(const QString& id) const;

  signals:
    void appStateChanged();
    void maintenanceChanged();
    void ilvoChanged();
    void analyzerChanged();
    void embedChanged();
    void loadedChanged();
    void sectionsChanged();
    void openChanged();
    void showAppFilesChanged();
    void confirmEmptyChanged();
    void canEmptyTrashChanged();

  private:
    struct Loaded {
        std::optional<QList<Pile>> piles;
        std::optional<DupsPage> copies;
        qint64 wasted = 0;
    };
    void follow();
    void rebuild();
    void reloadPiles();
    void followTicks();
    static QCoro::Task<Loaded> load(Core* core, bool showAppFiles);
    static QCoro::Task<void> reloadPilesTask(QPointer<CleanupPage> self, quint64 generation);
    static QCoro::Task<void> trashTask(QPointer<CleanupPage> self, CleanupPlan::Group group);

    QPointer<AppState> m_state;
    QPointer<Maintenance> m_maintenance;
    QPointer<IlvoRunner> m_ilvo;
    QPointer<VisualAnalyzer> m_visual;
    QPointer<EmbedRunner> m_embed;
    SimilarSource m_source;
    bool m_sourceSet = false;  // a test's source, which the embed runner does not replace
    QList<Pile> m_piles;
    std::optional<DupsPage> m_copies;
    qint64 m_copiesWasted = 0;
    QList<ClusterGroup> m_clusters;
    bool m_loaded = false;
    std::optional<QString> m_open;
    bool m_showAppFiles = false;
    bool m_confirmEmpty = false;
    quint64 m_pilesGeneration = 0;
    quint64 m_stored = 0;                // the piles and copies stored so far
    std::unique_ptr<PlanTotal> m_total;  // made with the state
    int m_ilvoTick = 0, m_visualTick = 0;

    CleanupSection* m_safe;
    CleanupSection* m_look;
    CleanupSection* m_similar;
    CleanupSection* m_trash;
    CleanupSelection* m_selection;
    SelectionBarModel* m_bar;
    CopiesListModel* m_copiesList;
    std::unique_ptr<KeyedQuery<Loaded>> m_load;
    std::unique_ptr<KeyedQuery<QList<ClusterGroup>>> m_similarLoad;
};
