// The safe clean-up sheet's model (SafeCleanupSheet.qml): the groups the clean-up plan calls
// clearly safe, each ticked unless the user unticked it (by id, so ticks survive a reload and
// a new group arrives ticked), one group open at a time, and one trash request for every
// ticked group. Its total is what the ticked groups free together (PlanTotal): while that is
// counted, after a load or a tick, the total and the main button say no size. While it exists the sheet hosts
// the trash confirmation itself (AppState.trashSheetHosted): it makes the confirmation's model for any
// pending request and asks to be closed once the request it made itself has been carried out.
//
// Made when the sheet is shown and destroyed when it closes. A request still being prepared
// then is set all the same, and the main window confirms it. GUI thread only.
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QUuid>
#include <memory>
#include <optional>

#include "CleanupPlan.h"
#include "CleanupSelection.h"
#include "CopiesListModel.h"
#include "KeyedQuery.h"
#include "PlanTotal.h"
#include "SuggestionRows.h"
#include "TrashConfirmModel.h"

class AppState;

class SafeCleanupModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("AppState.h")
    Q_PROPERTY(AppState* appState READ appState WRITE setAppState NOTIFY appStateChanged)
    // The housekeeping model whose safe groups join the plan's; none: the plan's own groups only.
    Q_PROPERTY(Maintenance* maintenance READ maintenance WRITE setMaintenance NOTIFY maintenanceChanged)
    // "loading", "empty" or "list".
    Q_PROPERTY(QString body READ body NOTIFY planChanged)
    Q_PROPERTY(CleanupRowsModel* rows READ rows CONSTANT)
    Q_PROPERTY(QString open READ openText NOTIFY planChanged)
    Q_PROPERTY(QString selectedText READ selectedText NOTIFY planChanged)
    Q_PROPERTY(QString groupsText READ groupsText NOTIFY planChanged)
    Q_PROPERTY(QString moveText READ moveText NOTIFY planChanged)
    Q_PROPERTY(bool preparing READ preparing NOTIFY preparingChanged)
    Q_PROPERTY(bool canMove READ canMove NOTIFY preparingChanged)
    Q_PROPERTY(CleanupSelection* selection READ selection CONSTANT)
    Q_PROPERTY(CopiesListModel* copies READ copiesList CONSTANT)
    Q_PROPERTY(bool hasCopies READ hasCopies NOTIFY planChanged)
    // Why the ticked groups' copies of identical files are left out (PlanTotal::unchecked);
    // empty when they are not.
    Q_PROPERTY(QString copiesLeftOut READ copiesLeftOut NOTIFY planChanged)
    // The confirmation of the pending trash request while there is one; null otherwise.
    Q_PROPERTY(QObject* confirm READ confirmObject NOTIFY confirmChanged)

  public:
    explicit SafeCleanupModel(QObject* parent = nullptr);
    ~SafeCleanupModel() override;

    AppState* appState() const;
    // Hosts the confirmation and starts the plan and housekeeping loads, again at each
    // revision. Only the first state given counts.
    void setAppState(AppState* state);
    Maintenance* maintenance() const { return m_maintenance; }
    // Refreshes the housekeeping groups once there is a state, and again at each revision.
    void setMaintenance(Maintenance* maintenance);

    const std::optional<CleanupPlan>& plan() const { return m_plan; }
    QString body() const;
    CleanupRowsModel* rows() const { return m_rows; }
    QString openText() const { return m_open.value_or(QString()); }
    // The safe groups still ticked, in the plan's order.
    QList<CleanupPlan::Group> checked() const;
    // What they free together; none while it is counted.
    std::optional<qint64> checkedBytes() const;
    QString selectedText() const;
    QString groupsText() const;
    QString moveText() const;
    bool preparing() const { return m_preparing; }
    bool canMove() const { return !m_preparing && !checked().isEmpty(); }
    CleanupSelection* selection() const { return m_selection; }
    CopiesListModel* copiesList() const { return m_copiesList; }
    bool hasCopies() const { return m_plan && m_plan->copies.has_value(); }
    QString copiesLeftOut() const { return m_total ? m_total->unchecked() : QString(); }
    QObject* confirmObject() const;
    TrashConfirmModel* confirm() const { return m_confirm; }
    const std::optional<QUuid>& mine() const { return m_mine; }

    Q_INVOKABLE void toggle(const QString& id);
    Q_INVOKABLE void setChecked(const QString& id, bool on);
    // Builds one trash request of every ticked group, or says in a toast that nothing is left.
    Q_INVOKABLE void review();
    // "Open Clean Up": the Clean Up page, and the sheet closes.
    Q_INVOKABLE void openCleanUp();
    // The confirmation went away: the pending request is dropped.
    Q_INVOKABLE void dismissConfirm();

  signals:
    void appStateChanged();
    void maintenanceChanged();
    void planChanged();
    void preparingChanged();
    void confirmChanged();
    // The sheet should close.
    void closeRequested();

  private:
    void rebuild();
    void followRequest();
    void setPreparing(bool on);
    static QCoro::Task<void> reviewTask(QPointer<SafeCleanupModel> self, QPointer<AppState> state,
                                        QList<CleanupPlan::Group> groups);

    QPointer<AppState> m_state;
    QPointer<Maintenance> m_maintenance;
    std::optional<CleanupPlan> m_plan;
    QSet<QString> m_unchecked;
    std::optional<QString> m_open;
    bool m_preparing = false;
    std::optional<QUuid> m_mine;
    CleanupRowsModel* m_rows;
    CleanupSelection* m_selection;
    CopiesListModel* m_copiesList;
    QPointer<TrashConfirmModel> m_confirm;
    std::unique_ptr<KeyedQuery<CleanupPlan>> m_load;
    std::unique_ptr<PlanTotal> m_total;  // made with the state
    quint64 m_loads = 0;                 // the plans stored so far
};
