// The job table both shrink pages share: one row per job of a shrink engine (queue order),
// with its cells, the toolbar's states, the selection (kept as a set of paths), the context
// menu and primary action, the footer, the Photos confirmation, the comparison of a job, the
// ways files arrive (open panel, drop, the launch switches) and Start and Stop. The engine
// holds the queue; this model holds only what the view shows and lives as long as it.
//
// GUI thread only.
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QAbstractTableModel>
#include <QCoroTask>
#include <QFont>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <functional>
#include <optional>

#include "CompareTarget.h"
#include "ShrinkEngine.h"

class AppState;

class ShrinkQueueModel : public QAbstractTableModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(AppState* appState READ appState WRITE setAppState NOTIFY appStateChanged)
    Q_MOC_INCLUDE("AppState.h")
    // The engine whose queue the table shows; none: an empty table that starts nothing.
    Q_PROPERTY(ShrinkEngine* engine READ engine WRITE setEngine NOTIFY engineChanged)
    Q_PROPERTY(bool canCompare READ canCompare WRITE setCanCompare NOTIFY canCompareChanged)
    Q_PROPERTY(bool isEmpty READ isEmpty NOTIFY jobsChanged)
    Q_PROPERTY(bool running READ running NOTIFY runningChanged)
    Q_PROPERTY(QStringList selection READ selectionList NOTIFY selectionChanged)
    // Toolbar states; they follow the jobs, the engine, the selection and the settings.
    Q_PROPERTY(bool compareEnabled READ compareEnabled NOTIFY toolbarChanged)
    Q_PROPERTY(bool removeShown READ removeShown NOTIFY toolbarChanged)
    Q_PROPERTY(bool clearEnabled READ clearEnabled NOTIFY toolbarChanged)
    Q_PROPERTY(bool shrinkEnabled READ shrinkEnabled NOTIFY toolbarChanged)
    // The footer's parts; the saved text is empty while nothing was saved.
    Q_PROPERTY(QString footerTotal READ footerTotal NOTIFY toolbarChanged)
    Q_PROPERTY(QString footerWaiting READ footerWaiting NOTIFY toolbarChanged)
    Q_PROPERTY(QString footerOutput READ footerOutput NOTIFY toolbarChanged)
    Q_PROPERTY(QString footerSaved READ footerSaved NOTIFY toolbarChanged)
    Q_PROPERTY(QString footerCopies READ footerCopies NOTIFY toolbarChanged)
    // The Photos confirmation.
    Q_PROPERTY(bool confirmPhotos READ confirmPhotos NOTIFY confirmPhotosChanged)
    Q_PROPERTY(QString confirmTitle READ confirmTitle NOTIFY confirmPhotosChanged)
    Q_PROPERTY(QString confirmMessage READ confirmMessage CONSTANT)
    // The comparison: open while a target is set.
    Q_PROPERTY(bool compareOpen READ compareOpen NOTIFY compareChanged)
    Q_PROPERTY(QString compareOriginal READ compareOriginal NOTIFY compareChanged)
    Q_PROPERTY(QString compareResult READ compareResult NOTIFY compareChanged)
    Q_PROPERTY(CompareTarget compareTarget READ compareTarget NOTIFY compareChanged)
    // The open panel's file filters, by the engine's kind.
    Q_PROPERTY(QStringList nameFilters READ nameFilters NOTIFY engineChanged)

  public:
    enum class Role {
        path = Qt::UserRole + 1,
        name,
        subtitle,  // the shown folder, or "In Photos · becomes …" for a Photos item
        isPhoto,
        selected,
        beforeText,
        beforeTip,  // empty: no tooltip
        afterText,  // "—" when not done
        savedText,  // empty when not done
        status,     // "pending", "working", "done", "undone", "skipped", "failed"
        statusText,
        statusTip,
        compareButton,  // a done job offers "Compare"
        progress,       // a working job's share done, 0 to 1; -1 while its encoder has not said
    };
    Q_ENUM(Role)

    // The hooks the table reaches the desktop with; empty members take the application's own
    // (Reveal::system(), the photo library's folder opened by the desktop).
    struct Links {
        std::function<void(const QString&)> reveal;
        std::function<void()> openPhotos;
    };

    explicit ShrinkQueueModel(QObject* parent = nullptr);
    ~ShrinkQueueModel() override;

    AppState* appState() const;
    void setAppState(AppState* state);
    ShrinkEngine* engine() const { return m_engine; }
    void setEngine(ShrinkEngine* engine);
    void setLinks(Links links) { m_links = std::move(links); }

    bool canCompare() const { return m_canCompare; }
    void setCanCompare(bool on);

    // Six columns: the thumbnail, "Name", "Before", "After", "Saved", "Status"; every cell of a
    // row answers every role.
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    // What the row of `job` shows under `role`.
    QVariant cell(const ShrinkEngine::Job& job, Role role) const;

    bool isEmpty() const;
    bool running() const;

    // --- selection (a set of paths; jobs leaving the queue stay in it)
    const QSet<QString>& selection() const { return m_selection; }
    QStringList selectionList() const;
    void setSelection(const QSet<QString>& paths);
    // A click on a row: alone, with Ctrl (toggle), or with Shift (the range from the last
    // clicked row).
    Q_INVOKABLE void clickRow(int row, bool toggle, bool range);
    Q_INVOKABLE void selectAll();

    // --- derived values
    // How wide the name column's content must be to show every row's name and folder whole:
    // the wider line of each row, the name in `name` and the folder (with the photo symbol of
    // a Photos item) in `folder`, without the cell's margins.
    Q_INVOKABLE qreal nameWidth(const QFont& name, const QFont& folder) const;
    // Pending jobs of Photos-library items.
    int pendingPhotos() const;
    // The first job in queue order that is selected and not working.
    std::optional<ShrinkEngine::Job> focusedJob() const;
    // Whether the table offers comparison for the job: never for audio.
    bool comparable(const ShrinkEngine::Job& job) const;
    static bool isVideo(const QString& path);
    static bool isAudio(const QString& path);

    // --- toolbar and footer
    bool compareEnabled() const;
    bool removeShown() const;
    bool clearEnabled() const;
    bool shrinkEnabled() const;
    QString footerTotal() const;
    QString footerWaiting() const;
    QString footerOutput() const;
    // "Saved …" of the results that replaced their originals; empty when none freed space.
    QString footerSaved() const;
    // What the copies saved beside their originals (or to a folder) take; empty without any.
    QString footerCopies() const;

    Q_INVOKABLE void compareFocused();
    Q_INVOKABLE void removeSelected();
    Q_INVOKABLE void clearFinished();
    Q_INVOKABLE void stop();
    // Starts the engine, or first asks about pending Photos items.
    Q_INVOKABLE void startOrConfirm();

    // --- the Photos confirmation
    bool confirmPhotos() const { return m_confirmPhotos; }
    QString confirmTitle() const;
    static QString confirmMessage();
    Q_INVOKABLE void confirmAnswered(bool shrink);

    // --- comparison
    // Opens the comparison for the job (Quick Look for a shrunk Photos item, a toast when the
    // original is gone).
    void openCompare(const ShrinkEngine::Job& job);
    const std::optional<CompareTarget>& compare() const { return m_compare; }
    bool compareOpen() const { return m_compare.has_value(); }
    QString compareOriginal() const { return m_compare ? m_compare->original : QString(); }
    QString compareResult() const { return m_compare ? m_compare->result.value_or(QString()) : QString(); }
    // The target the sheet shows; an empty one while it is closed.
    CompareTarget compareTarget() const { return m_compare.value_or(CompareTarget()); }
    Q_INVOKABLE void closeCompare();

    // --- the context menu, the primary action and the space key, for the clicked rows
    // The menu's items as maps of "id", "text", "enabled" (a divider has the id "-"); empty
    // when no row was clicked or its job is gone.
    Q_INVOKABLE QVariantList menu(const QStringList& ids) const;
    Q_INVOKABLE void menuAction(const QString& item, const QStringList& ids);
    Q_INVOKABLE void primaryAction(const QStringList& ids);
    Q_INVOKABLE void spaceKey();

    // --- adding
    // The open panel's choice: one add with every file and its size (0 when unreadable).
    Q_INVOKABLE void addChosen(const QList<QUrl>& urls);
    // Dropped items: each size is read off the GUI thread and each file added on its own, in
    // the order the reads finish.
    Q_INVOKABLE void addDropped(const QList<QUrl>& urls);
    // The launch switches "shrinkFiles", "openCompare" and "shrinkStart", read from the launch
    // arguments only and only while the queue is empty; the view calls it each time it is
    // shown.
    Q_INVOKABLE void applyLaunchSwitches();

    QStringList nameFilters() const;

  signals:
    void appStateChanged();
    void engineChanged();
    void canCompareChanged();
    void jobsChanged();
    void runningChanged();
    void selectionChanged();
    void toolbarChanged();
    void confirmPhotosChanged();
    void compareChanged();

  private:
    // What a done job's result did: took its original's place (or compressed it where it
    // lies), left the original beside a copy, or is gone from disk (undone in History).
    enum class Result { freed, copy, gone };
    Result resultOf(const ShrinkEngine::Job& job) const;
    // Looks again at which results are gone; the rows and footer follow.
    void checkResults();
    void attach();
    void reloadRows();
    void rowsTouched(const QList<int>& roles = {});
    const ShrinkEngine::Job* jobAt(const QString& path) const;
    const ShrinkEngine::Job* firstOf(const QStringList& ids) const;
    void quickLook(const QStringList& paths);
    void reveal(const QString& path);
    void setConfirmPhotos(bool on);
    void setCompare(std::optional<CompareTarget> target);
    void toast(const QString& text);
    static qint64 sizeOf(const QString& path);
    static QCoro::Task<void> addOne(QPointer<ShrinkQueueModel> self, QString path);

    QPointer<AppState> m_state;
    QPointer<ShrinkEngine> m_engine;
    QList<ShrinkEngine::Job> m_rows;  // the engine's jobs as last shown
    QSet<QString> m_gone;             // paths of done jobs whose result is no longer on disk
    bool m_canCompare = false;
    QSet<QString> m_selection;
    QString m_anchor;  // the last row clicked without Shift
    bool m_confirmPhotos = false;
    std::optional<CompareTarget> m_compare;
    Links m_links;
    QList<QMetaObject::Connection> m_connections;
};
