/*
 * Runs the ticked tune-up tasks one after another without holding up the caller. run() takes what
 * chosen() gives and starts runTasks(), a coroutine that awaits each blocking piece of work and
 * stores its result before going on. Administrator tasks go out together through the system's
 * admin runner, and adminResults() splits the one output into a result per id; other tasks run
 * their own closures. The selection lives in m_selected and is written to the defaults by
 * setSelected(). Setters emit their signal after the member has changed, so listeners read the new
 * value.
 */
#include "Optimizer.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <exception>

#include "Activity.h"
#include "Blocking.h"
#include "ChildProcess.h"
#include "CoreError.h"
#include "Defaults.h"
#include "Fmt.h"
#include "Notices.h"

#ifndef PLENKO_TUNEUP_HELPER
#define PLENKO_TUNEUP_HELPER "/usr/local/libexec/plenko/plenko-tuneup-helper"
#endif

namespace {

const QString kSelectedKey = QStringLiteral("optimizeSelected");

// Tries a real open instead of reading mode bits, so the kernel decides with everything it takes
// into account. O_CLOEXEC keeps the descriptor out of a child started meanwhile by another thread.
bool readableFile(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

// The helper's output without its result lines, on one line.
QString otherLines(const QString& output) {
    QStringList rest;
    for (const QString& line : output.split(QLatin1Char('\n'))) {
        const QString t = line.trimmed();
        if (t.isEmpty()) continue;
        const QStringList words = t.split(QLatin1Char(' '));
        // A result line is known by its second word, whatever its id: "dns ok" and "dns failed no
        // network" are dropped, "helper: not found" is kept.
        if (words.size() >= 2 && (words[1] == QLatin1String("ok") || words[1] == QLatin1String("failed")))
            continue;
        rest.append(t);
    }
    return rest.join(QLatin1Char(' '));
}

}  // namespace

Optimizer::System Optimizer::System::local() {
    System s;
    s.places = Maintenance::Places::fromEnvironment();
    s.helper = QStringLiteral(PLENKO_TUNEUP_HELPER);
    s.command = &Optimizer::sh;
    // The runner captures copies because `s` is gone once this returns. Changing pkexec or helper
    // in the System afterwards therefore does not change what `admin` starts.
    const QString pkexec = s.pkexec;
    const QString helper = s.helper;
    s.admin = [pkexec, helper](const QStringList& ids) { return runAsAdmin(pkexec, helper, ids); };
    s.readable = &readableFile;
    return s;
}

Optimizer::Optimizer(Defaults& defaults, QObject* parent) : Optimizer(defaults, System::local(), parent) {}

// The table is built from m_system, not from the parameter, which has been moved from by then.
// This relies on m_system being declared before m_tasks in the class.
Optimizer::Optimizer(Defaults& defaults, System system, QObject* parent)
    : QObject(parent), m_defaults(defaults), m_system(std::move(system)), m_tasks(makeTasks(m_system)) {
    // A stored list counts even when empty; otherwise the tasks that are on by default.
    if (const std::optional<QStringList> stored = m_defaults.stringList(kSelectedKey)) {
        // Stored ids that the table does not have stay in the set; chosen() walks the table and so
        // passes over them.
        m_selected = QSet<QString>(stored->begin(), stored->end());
    } else {
        for (const OptimizeTask& t : m_tasks)
            if (t.onByDefault) m_selected.insert(t.id);
    }
}

Optimizer::~Optimizer() = default;

void Optimizer::setSystem(System system) {
    m_system = std::move(system);
    m_tasks = makeTasks(m_system);
    emit tasksChanged();
}

void Optimizer::setSelected(const QSet<QString>& ids) {
    if (ids == m_selected) return;
    m_selected = ids;
    QStringList list(ids.begin(), ids.end());
    // A QSet has no fixed order; sorting makes equal selections store equal lists.
    list.sort();
    m_defaults.set(kSelectedKey, list);
    emit selectedChanged();
}

void Optimizer::setChecked(const QString& id, bool on) {
    // Works on a copy: changing m_selected directly would make setSelected() see no difference,
    // and it would neither store nor emit.
    QSet<QString> ids = m_selected;
    if (on)
        ids.insert(id);
    else
        ids.remove(id);
    setSelected(ids);
}

QList<OptimizeTask> Optimizer::chosen() const {
    QList<OptimizeTask> out;
    for (const OptimizeTask& t : m_tasks)
        if (m_selected.contains(t.id) && t.available && t.available()) out.append(t);
    return out;
}

QString Optimizer::doneText(const QString& helperTask) {
    if (helperTask == QLatin1String("dns")) return QStringLiteral("DNS cache flushed");
    if (helperTask == QLatin1String("spotlight"))
        return QStringLiteral("The file search index is rebuilding in the background");
    if (helperTask == QLatin1String("packages")) return QStringLiteral("Downloaded package files removed");
    return QStringLiteral("Done");
}

void Optimizer::setRunning(bool on) {
    if (m_running == on) return;
    m_running = on;
    emit runningChanged();
}

void Optimizer::setCurrent(const std::optional<QString>& text) {
    if (m_current == text) return;
    m_current = text;
    emit currentChanged();
}

void Optimizer::store(const QString& id, const OptimizeResult& result) {
    m_results.insert(id, result);
    emit resultsChanged();
}

void Optimizer::run(Activity& activity, Notices& notices) {
    if (m_running) return;
    const QList<OptimizeTask> tasks = chosen();
    if (tasks.isEmpty()) return;
    // Set before any work is awaited, so a second run() returns at its first check.
    setRunning(true);
    // Old results go for the whole table, including tasks this run does not take; the final count
    // relies on it.
    m_results.clear();
    emit resultsChanged();
    const QUuid job = activity.start(QStringLiteral("Optimizing"), QStringLiteral("wand.and.stars"),
                                     Fmt::count(tasks.size(), QStringLiteral("task")), true, {});
    // The returned task can be dropped: a QCoro task starts at once and carries on without its
    // handle.
    runTasks(QPointer<Optimizer>(this), QPointer<Activity>(&activity), QPointer<Notices>(&notices), tasks,
             job);
}

// Static, with its parameters by value, because it outlives the call to run(): the coroutine frame
// keeps its own copies, and the QPointers turn null if an object is destroyed during an await.
QCoro::Task<void> Optimizer::runTasks(QPointer<Optimizer> self, QPointer<Activity> activity,
                                      QPointer<Notices> notices, QList<OptimizeTask> tasks, QUuid job) {
    const qsizetype n = tasks.size();
    QList<OptimizeTask> admin;
    QList<OptimizeTask> others;
    for (const OptimizeTask& t : tasks) (t.admin ? admin : others).append(t);

    // Every administrator task in one call, so one password prompt.
    if (!admin.isEmpty()) {
        QStringList ids;
        QStringList titles;
        for (const OptimizeTask& t : admin) {
            ids.append(t.helperTask);
            titles.append(t.title);
        }
        self->setCurrent(titles.join(QStringLiteral(", ")));
        // Copied so that the blocking thread does not reach into the optimizer, which may be
        // destroyed meanwhile.
        const AdminRunner runner = self->m_system.admin;
        QCoro::Task<Command> call = Blocking::run([runner, ids] {
            return runner ? runner(ids) : Command{-1, QStringLiteral("No administrator helper")};
        });
        const Command outcome = co_await std::move(call);
        // The optimizer may have been destroyed during the await, so this check has to come before
        // any use of `self`; the same holds after each task below.
        if (!self) co_return;
        const QMap<QString, OptimizeResult> results = adminResults(ids, outcome);
        // adminResults() gives every id an entry. Without one, value() would return a default
        // result, which counts as done.
        for (const OptimizeTask& t : admin) self->store(t.id, results.value(t.helperTask));
    }

    for (qsizetype i = 0; i < others.size(); ++i) {
        const OptimizeTask& task = others[i];
        self->setCurrent(task.title);
        if (notices && activity)
            activity->update(job, task.title,
                             std::optional<std::optional<double>>(double(i + admin.size()) / double(n)));
        if (!task.run) continue;
        const std::function<OptimizeResult()> body = task.run;
        QCoro::Task<OptimizeResult> work = Blocking::run([body] {
            // An exception becomes a failed result on the worker itself, so one failing task does
            // not end the run for those after it.
            try {
                return body();
            } catch (const std::exception& e) {
                return OptimizeResult{OptimizeResult::Kind::failed, CoreError::describe(e), {}};
            }
        });
        OptimizeResult result = co_await std::move(work);
        if (!self) co_return;
        self->store(task.id, result);
    }

    self->setCurrent(std::nullopt);
    self->setRunning(false);
    const auto done =
        std::count_if(self->m_results.cbegin(), self->m_results.cend(),
                      [](const OptimizeResult& r) { return r.kind == OptimizeResult::Kind::done; });
    // Skipped and failed tasks count in the total only: 5 tasks with one skipped and one failed
    // give "3 of 5 done".
    const QString detail = QStringLiteral("%1 of %2 done").arg(done).arg(n);
    if (!notices || !activity) co_return;
    activity->finish(job, Activity::State::done, detail);
    notices->setToast(Toast(QStringLiteral("Optimize finished: ") + detail));
}

Optimizer::Command Optimizer::sh(const QString& program, const QStringList& arguments) {
    ChildProcess::Setup setup;
    setup.program = program;
    setup.arguments = arguments;
    setup.out = ChildProcess::Stream::pipe;
    // With both outputs in one pipe, a single read loop drains the child; it cannot stall on a
    // second pipe nobody reads.
    setup.err = ChildProcess::Stream::toOut;
    try {
        ChildProcess child(setup);
        QByteArray output;
        char buffer[65536];
        for (;;) {
            // Reading goes on until every writer has closed the pipe, and an interrupted read is
            // tried again. It must come before wait(), since a child that fills the pipe would
            // block and never exit.
            const ssize_t got = ::read(child.outFd(), buffer, sizeof buffer);
            if (got > 0) {
                output.append(buffer, got);
            } else if (got == 0 || errno != EINTR) {
                break;
            }
        }
        child.closeOut();
        const int status = child.wait();
        // Death by a signal is reported as shells do, so SIGKILL (9) gives 137. Neither form is
        // negative, which leaves -1 free for a failed start.
        const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return {code, QString::fromUtf8(output)};
    } catch (const CoreError& e) {
        return {-1, e.message()};
    }
}

Optimizer::Command Optimizer::runAsAdmin(const QString& pkexec, const QString& helper,
                                         const QStringList& ids) {
    // pkexec's own option must stand before the program; what follows the helper's path goes to
    // the helper.
    QStringList arguments{QStringLiteral("--disable-internal-agent"), helper};
    arguments += ids;
    return sh(pkexec, arguments);
}

QMap<QString, OptimizeResult> Optimizer::adminResults(const QStringList& ids, const Command& outcome) {
    using Kind = OptimizeResult::Kind;
    QMap<QString, OptimizeResult> out;
    const QString trimmed = outcome.output.trimmed();
    if (outcome.status == 126) {
        for (const QString& id : ids)
            out.insert(id, {Kind::skipped, QStringLiteral("Skipped: no administrator password"), {}});
        return out;
    }
    // Other non-zero statuses go on to the lines below, as some tasks may have succeeded: status 1
    // with "dns ok" and "packages failed disk full" gives one done and one failed.
    if (outcome.status == 127 || outcome.status < 0) {
        const QString text =
            trimmed.isEmpty() ? QStringLiteral("The administrator helper could not run") : trimmed;
        for (const QString& id : ids) out.insert(id, {Kind::failed, text, {}});
        return out;
    }
    // The first line of each id counts; lines of other ids are ignored.
    for (const QString& line : outcome.output.split(QLatin1Char('\n'))) {
        const QString t = line.trimmed();
        const qsizetype space = t.indexOf(QLatin1Char(' '));
        if (space <= 0) continue;
        const QString id = t.left(space);
        if (!ids.contains(id) || out.contains(id)) continue;
        const QString rest = t.mid(space + 1);
        if (rest == QLatin1String("ok")) {
            out.insert(id, {Kind::done, doneText(id), {}});
        } else if (rest == QLatin1String("failed") || rest.startsWith(QLatin1String("failed "))) {
            // 6 is the length of "failed": "failed disk full" leaves "disk full", and a bare
            // "failed" leaves nothing and gets the general text.
            const QString message = rest.mid(6).trimmed();
            out.insert(id, {Kind::failed, message.isEmpty() ? QStringLiteral("Failed") : message, {}});
        }
    }
    // Ids without a line of their own share whatever else was printed as their reason. If dns and
    // packages were asked for and the output is "dns ok" and "helper: killed", packages fails with
    // "helper: killed".
    const QString rest = otherLines(outcome.output);
    for (const QString& id : ids)
        if (!out.contains(id))
            out.insert(id, {Kind::failed,
                            rest.isEmpty() ? QStringLiteral("No result from the administrator helper") : rest,
                            {}});
    return out;
}

bool Optimizer::trustedPath(const QString& path) {
    if (!path.startsWith(QLatin1Char('/'))) return false;
    // Cleaned of ".." and doubled slashes, so that taking the parent again and again passes each
    // real folder name and ends at "/".
    QString at = QDir::cleanPath(path);
    // Checks the file, then each folder up to the root: for /usr/lib/x that is x, /usr/lib, /usr
    // and /. Folders count because whoever can write to one can replace what is in it.
    for (bool first = true;; first = false) {
        struct stat st;
        // lstat() looks at a link itself, so a path through a linked folder is refused even if the
        // target would pass. A missing part also refuses the path.
        if (::lstat(QFile::encodeName(at).constData(), &st) != 0) return false;
        if (st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return false;
        // Only a real file in real folders: a link could be turned to something else.
        if (first ? !S_ISREG(st.st_mode) : !S_ISDIR(st.st_mode)) return false;
        if (at == QLatin1String("/")) return true;
        at = QFileInfo(at).path();
    }
}

bool Optimizer::adminUsable(const System& system) {
    if (system.helper.isEmpty() || !trustedPath(system.helper)) return false;
    struct stat st;
    // Unlike the helper's check, stat() follows links, so a pkexec that is a link to a regular
    // file counts as present.
    return ::stat(QFile::encodeName(system.pkexec).constData(), &st) == 0 && S_ISREG(st.st_mode);
}
