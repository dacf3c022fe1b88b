// The tune-up tasks: a fixed table of eight housekeeping tasks that remove none of the user's
// documents (refreshing caches the desktop keeps, compacting mail and browser databases,
// finding broken settings files and autostart entries whose program is gone, cleaning
// Homebrew or else the system's package cache, rebuilding the file search index), the ticked
// selection (the user default "optimizeSelected") and one run at a time: administrator tasks
// first, all through one pkexec call of the fixed helper plenko-tuneup-helper (so at most one
// password prompt), then the others in table order, one result per task. Two tasks list files
// that the tune-up panel (OptimizePanelModel) hands to the trash confirmation; the optimizer
// itself removes nothing.
//
// Tasks that have no form on Linux stay in the table with `available` false. AppState owns
// the one instance (Services); the panel reads and writes it.
//
// GUI thread: every property and run(). Each task's work and the administrator call run on
// the blocking queue, one at a time; `available` closures and the task bodies run on any
// thread and touch only the file system and the System's runners.
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QCoroTask>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <functional>
#include <optional>

#include "Maintenance.h"

class Activity;
class Defaults;
class Notices;

struct OptimizeResult {
    enum class Kind { done, skipped, failed };
    Kind kind = Kind::done;
    QString text;                         // the one line shown under the task
    QList<Maintenance::Entry> trashable;  // files offered to the Trash ("prefs", "agents", "quicklook")

    bool operator==(const OptimizeResult&) const = default;
};

struct OptimizeTask {
    QString id;  // the key of the selection and the results
    QString title;
    QString detail;
    bool admin = false;  // runs through the helper; has no `run`
    bool onByDefault = true;
    std::function<bool()> available;      // any thread; only looks for files and tools
    std::function<OptimizeResult()> run;  // any thread, blocking; none for administrator tasks
    QString helperTask{};                 // administrator tasks: the helper's id of the work
};

class Optimizer : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The tune-up tasks belong to AppState")
    Q_PROPERTY(bool running READ running NOTIFY runningChanged)
    Q_PROPERTY(QString current READ currentText NOTIFY currentChanged)

  public:
    // A finished child: its exit status (-1: it could not be started, `output` then says why)
    // and everything it wrote to standard output and error, in the order written.
    struct Command {
        int status = 0;
        QString output;
    };
    // Runs a program (a full path) with its arguments and waits for it.
    using CommandRunner = std::function<Command(const QString& program, const QStringList& arguments)>;
    // Runs the administrator helper on task ids through pkexec and gives pkexec's status and
    // the helper's output.
    using AdminRunner = std::function<Command(const QStringList& ids)>;

    // Where the tasks look and how they run things; tests replace every part. Blocking
    // members are called on the blocking queue and must be safe there.
    struct System {
        Maintenance::Places places;  // the home and XDG folders
        QString root;                // put before the system paths the probes look at ("": /)
        QString proc = QStringLiteral("/proc");
        QString helper;  // the installed plenko-tuneup-helper
        QString pkexec = QStringLiteral("/usr/bin/pkexec");
        CommandRunner command;
        AdminRunner admin;
        // Whether this user may read the file (root reads everything, so tests inject it).
        std::function<bool(const QString&)> readable;

        // The application's: the environment's folders, the installed helper, sh(), pkexec.
        static System local();
    };

    // `defaults` holds the selection and must outlive the optimizer.
    explicit Optimizer(Defaults& defaults, QObject* parent = nullptr);
    Optimizer(Defaults& defaults, System system, QObject* parent = nullptr);
    ~Optimizer() override;

    // The task table in its order, built over the system.
    const QList<OptimizeTask>& tasks() const { return m_tasks; }
    // Replaces the system and rebuilds the table (tests). Not during a run.
    void setSystem(System system);
    const System& system() const { return m_system; }

    bool running() const { return m_running; }
    const std::optional<QString>& current() const { return m_current; }
    QString currentText() const { return m_current.value_or(QString()); }
    // The latest run's results by task id; tasks not run have none.
    const QMap<QString, OptimizeResult>& results() const { return m_results; }
    const QSet<QString>& selected() const { return m_selected; }
    // Stores the whole selection under "optimizeSelected" when it changed.
    void setSelected(const QSet<QString>& ids);
    void setChecked(const QString& id, bool on);

    // The tasks a run takes: selected and available, in table order.
    QList<OptimizeTask> chosen() const;

    // Starts a run of chosen() and returns at once; does nothing while one runs or when
    // nothing is chosen. The run reports a job in `activity` and a toast in `notices` at its end.
    void run(Activity& activity, Notices& notices);

    // The text of a successful administrator task, by its helper id.
    static QString doneText(const QString& helperTask);

    // --- blocking, any thread

    // Runs the program with standard input from the null device and both outputs in one pipe,
    // PATH set to Tools::searchPath(); no time limit.
    static Command sh(const QString& program, const QStringList& arguments);
    // pkexec (with its own prompt agent off) on the helper with the ids.
    static Command runAsAdmin(const QString& pkexec, const QString& helper, const QStringList& ids);
    // One result per helper id from pkexec's outcome: 126 (the prompt was dismissed) skips them
    // all, 127 (not authorised, or pkexec failed) and -1 fail them all with the output; otherwise
    // each id takes its own line "ID ok" or "ID failed MESSAGE", and an id without one fails.
    static QMap<QString, OptimizeResult> adminResults(const QStringList& ids, const Command& outcome);
    // Whether the helper may be trusted with administrator rights: it and every folder above
    // it owned by root and writable by nobody else, and pkexec is there.
    static bool adminUsable(const System& system);
    static bool trustedPath(const QString& path);

    // The task bodies with files of their own.
    static OptimizeResult refreshPreviews(const System& system);
    static OptimizeResult rebuildOpenWith(const System& system);
    // The icon themes of the user's whose cache the Open With task makes again, sorted; none
    // without gtk-update-icon-cache.
    static QStringList iconCaches(const System& system);
    static OptimizeResult compactDatabases(const System& system);
    static OptimizeResult brokenPreferences(const System& system);
    static OptimizeResult orphanAutostart(const System& system);

  signals:
    void tasksChanged();
    void runningChanged();
    void currentChanged();
    void resultsChanged();
    void selectedChanged();

  private:
    static QList<OptimizeTask> makeTasks(const System& system);
    void setRunning(bool on);
    void setCurrent(const std::optional<QString>& text);
    void store(const QString& id, const OptimizeResult& result);

    static QCoro::Task<void> runTasks(QPointer<Optimizer> self, QPointer<Activity> activity,
                                      QPointer<Notices> notices, QList<OptimizeTask> tasks, QUuid job);

    Defaults& m_defaults;
    System m_system;
    QList<OptimizeTask> m_tasks;
    bool m_running = false;
    std::optional<QString> m_current;
    QMap<QString, OptimizeResult> m_results;
    QSet<QString> m_selected;
};
