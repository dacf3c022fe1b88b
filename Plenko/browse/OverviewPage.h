// The home page's model: it loads the overview, the lifetime savings and the clean-up plan
// whenever the index changes, keeps the housekeeping groups fresh, chooses which of its states
// the page shows, and writes the answer card, the empty-index text and the rows of the
// sections. OverviewView.qml lays them out.
//
// States, tried in order: "content" (an index with files, also during a scan), "scanning" (a
// scan runs), "loading" (before the first load ends), "empty".
//
// A load stores its three results together, and only while it is the newest: a load that a
// later revision overtook never replaces newer figures. The safe figure is what the plan's
// safe groups free together (PlanTotal), counted again after each load and each refresh of the
// housekeeping groups; while it is counted the answer card says so rather than show a figure.
//
// Made by the view (one per visit of the page); GUI thread only.
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <memory>
#include <optional>

#include "CleanupPlan.h"
#include "Fmt.h"
#include "ItemMenuModel.h"
#include "Overview.h"
#include "PlanTotal.h"
#include "SavingsSummary.h"

class AppState;
class DiskBarModel;
class SavingsCardModel;

class OverviewPage : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(AppState* appState READ appState WRITE setAppState NOTIFY appStateChanged)
    Q_MOC_INCLUDE("AppState.h")
    // The housekeeping groups the safe figure counts; none: the figure leaves them out.
    Q_PROPERTY(Maintenance* maintenance READ maintenance WRITE setMaintenance NOTIFY maintenanceChanged)
    Q_PROPERTY(QString view READ view NOTIFY viewChanged)
    Q_PROPERTY(QString loadingText READ loadingText CONSTANT)
    Q_PROPERTY(QString interruptedText READ interruptedText NOTIFY viewChanged)
    // The answer card; all change with answerChanged.
    Q_PROPERTY(bool canFree READ canFree NOTIFY answerChanged)
    Q_PROPERTY(bool counting READ counting NOTIFY answerChanged)
    Q_PROPERTY(qint64 safeBytes READ safeBytes NOTIFY answerChanged)
    Q_PROPERTY(QString safeText READ safeText NOTIFY answerChanged)
    Q_PROPERTY(QString title READ title NOTIFY answerChanged)
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY answerChanged)
    Q_PROPERTY(QString freeButton READ freeButton NOTIFY answerChanged)
    Q_PROPERTY(bool olderButton READ olderButton NOTIFY answerChanged)
    // The sections; all change with dataChanged.
    Q_PROPERTY(QObject* savingsCard READ savingsCardObject CONSTANT)
    Q_PROPERTY(QObject* diskBar READ diskBarObject CONSTANT)
    Q_PROPERTY(bool hasDisk READ hasDisk NOTIFY dataChanged)
    Q_PROPERTY(QVariantList folders READ folders NOTIFY dataChanged)
    Q_PROPERTY(QVariantList files READ files NOTIFY dataChanged)
    Q_PROPERTY(QVariantList growth READ growth NOTIFY dataChanged)
    Q_PROPERTY(QString emptyDescription READ emptyDescription NOTIFY emptyDescriptionChanged)
    Q_PROPERTY(bool showSafe READ showSafe WRITE setShowSafe NOTIFY showSafeChanged)

  public:
    explicit OverviewPage(QObject* parent = nullptr);
    ~OverviewPage() override;

    AppState* appState() const;
    // Starts the page over `state`: reads "openSafeSheet", loads, refreshes the housekeeping
    // groups, and does both again at every revision. Only the first state given counts.
    void setAppState(AppState* state);
    Maintenance* maintenance() const { return m_maintenance; }
    // Follows `maintenance`, before or after the state: the safe figure counts its groups, and
    // the page refreshes them with every load. Only the first one given counts.
    void setMaintenance(Maintenance* maintenance);

    QString view() const;
    // The figures are loaded (the plan may still be loading: counting()).
    bool figuresLoaded() const { return m_figures; }
    // The figures and the plan are loaded.
    bool loaded() const { return m_loaded; }
    // The line under the spinner before the first figures: what is read meanwhile.
    QString loadingText() const;
    // That the last scan was cut off before it finished (its process ended), while no scan
    // runs; empty otherwise.
    QString interruptedText() const;
    const std::optional<Overview>& data() const { return m_data; }
    const std::optional<CleanupPlan>& plan() const { return m_plan; }

    // What the safe groups free together; 0 while counting.
    qint64 safeBytes() const;
    // A plan is being loaded, or it is loaded and its safe figure not yet counted.
    bool counting() const;
    bool canFree() const { return safeBytes() >= 1; }
    // What is worth a look, as the Clean Up page counts it (CleanupPlan::lookBytes); 0 before
    // the first load.
    qint64 lookBytes() const;
    QString safeText() const;
    // `bytes` as the title writes a size (the figure's count-up passes fractions).
    Q_INVOKABLE QString bytesText(double bytes) const { return Fmt::bytes(qint64(bytes)); }
    QString title() const;
    QString subtitle() const;
    QString freeButton() const;  // "Review & Free " and the safe size
    bool olderButton() const;    // "Look at Older Files", in the tidy card only

    QObject* savingsCardObject() const;
    QObject* diskBarObject() const;
    SavingsCardModel* savingsCard() const { return m_savings.get(); }
    DiskBarModel* diskBar() const { return m_disk.get(); }
    bool hasDisk() const { return m_data && m_data->disk; }
    // The first 8 top folders: {path, name, sub, place, sizeText, fraction, color}; `place` the
    // folder it is in (two folders of one name on two disks read apart by it).
    QVariantList folders() const;
    // The first 8 top files: {path, name, parent, sizeText, help}.
    QVariantList files() const;
    // Up to 6 folders that changed, none that was empty before and no root: {path, shown, change}.
    QVariantList growth() const;
    QString emptyDescription() const;

    bool showSafe() const { return m_showSafe; }
    void setShowSafe(bool shown);

    Q_INVOKABLE void openCleanup();
    Q_INVOKABLE void browseBySize();
    Q_INVOKABLE void openFolder(const QString& path);
    // Quick Look over every top file (not only those shown), at `path`.
    Q_INVOKABLE void openFile(const QString& path);
    Q_INVOKABLE void scanNow();
    // The context menu of a top file over the page's selection, owned by the caller; null for
    // a path that is not a top file.
    Q_INVOKABLE ItemMenuModel* menuFor(const QString& path);

    // "~" for the home folder and "~/..." inside it, every other root in full, joined by ", ".
    static QString rootsText(const QStringList& roots, const QString& home);
    // "grew <size>" for a positive change, else "shrank <size of its magnitude>".
    static QString changeText(qint64 delta);

  signals:
    void appStateChanged();
    void maintenanceChanged();
    void viewChanged();
    void answerChanged();
    void dataChanged();
    void emptyDescriptionChanged();
    void showSafeChanged();

  private:
    void reload();
    // Counts the safe figure of the plan as it now is (see PlanTotal).
    void countSafe();
    void totalChanged();
    static QCoro::Task<void> loadTask(QPointer<OverviewPage> self, quint64 generation);

    QPointer<AppState> m_state;
    QPointer<Maintenance> m_maintenance;
    std::optional<Overview> m_data;
    std::optional<CleanupPlan> m_plan;
    std::unique_ptr<PlanTotal> m_total;  // made with the state
    quint64 m_stored = 0;                // the plans stored so far
    std::unique_ptr<SavingsCardModel> m_savings;
    std::unique_ptr<DiskBarModel> m_disk;
    bool m_figures = false;
    bool m_loaded = false;
    bool m_planLoading = false;  // a load is reading the plan (after its figures)
    bool m_showSafe = false;
    bool m_openSafeAtLaunch = false;
    quint64 m_generation = 0;  // the newest load's number
    QStringList m_selection;   // the selection the file rows' menus act on
};
