// The model of the tune-up panel (OptimizePanel.qml): one row per task of the optimizer's
// table, in its order, with the check box's state, the lock mark, the detail (or why the task
// cannot run here), the latest result with its symbol and whether it has files to review, and
// the footer's Run button and progress. It keeps nothing of its own: every change of the
// optimizer redraws it, and whether a task is available is asked afresh each time. Its actions
// write the selection, start a run and hand a result's files to the trash confirmation.
// GUI thread only.
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QAbstractListModel>
#include <QList>
#include <QPointer>
#include <QString>

#include "Optimizer.h"

class AppState;

class OptimizePanelModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(AppState* appState READ appState WRITE setAppState NOTIFY appStateChanged)
    Q_MOC_INCLUDE("AppState.h")
    // The optimizer whose tasks the panel shows.
    Q_PROPERTY(Optimizer* optimizer READ optimizer WRITE setOptimizer NOTIFY optimizerChanged)
    Q_PROPERTY(QString runText READ runText NOTIFY changed)
    Q_PROPERTY(bool canRun READ canRun NOTIFY changed)
    Q_PROPERTY(bool running READ running NOTIFY changed)
    // The running task's title while a run shows one; empty otherwise.
    Q_PROPERTY(QString currentText READ currentText NOTIFY changed)

  public:
    enum class Role {
        TaskId = Qt::UserRole + 1,
        Title,
        Detail,
        IsAdmin,
        IsAvailable,
        IsChecked,
        CheckEnabled,
        HasResult,
        ResultKind,  // "done", "skipped", "failed"; empty without a result
        ResultText,
        ResultIcon,
        CanReview,
    };
    Q_ENUM(Role)

    struct Row {
        QString id, title, detail;
        bool admin = false, available = false, checked = false, checkEnabled = false;
        std::optional<OptimizeResult> result;
        bool operator==(const Row&) const = default;
    };

    explicit OptimizePanelModel(QObject* parent = nullptr);

    // The state a run reports to and a review hands its files to; only the first given counts.
    AppState* appState() const;
    void setAppState(AppState* state);
    // Follows the optimizer; only the first given counts.
    Optimizer* optimizer() const { return m_optimizer; }
    void setOptimizer(Optimizer* optimizer);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const QList<Row>& rows() const { return m_rows; }
    QString runText() const;
    bool canRun() const;
    bool running() const;
    QString currentText() const;

    // Ticks or unticks the row's task (stored at once).
    Q_INVOKABLE void setChecked(int row, bool on);
    // Starts a run of what is ticked and available.
    Q_INVOKABLE void run();
    // Hands the row's result files to the trash confirmation as one request ("cleanup").
    Q_INVOKABLE void review(int row);
    // Asks every task again whether it is available (the panel calls it when it shows).
    Q_INVOKABLE void refresh();

    // The symbol of a result's kind.
    static QString icon(OptimizeResult::Kind kind);
    static QString kindName(OptimizeResult::Kind kind);

  signals:
    void appStateChanged();
    void optimizerChanged();
    void changed();

  private:
    QList<Row> compute() const;

    QPointer<AppState> m_state;
    QPointer<Optimizer> m_optimizer;
    QList<Row> m_rows;
    int m_runnable = 0;
};
