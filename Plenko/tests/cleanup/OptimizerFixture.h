// The tune-up tests' system: a home with its XDG folders, a system root holding the files the
// probes look for (systemd-resolved, systemd, plocate's unit, the desktop-file tool), a
// trusted stand-in for the helper, and runners that record every call and answer as a test
// says (optionally waiting for a gate first, so a run can be looked at while it works).
#pragma once

#include <QDir>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>
#include <atomic>
#include <functional>
#include <memory>

#include "Optimizer.h"
#include "TestMain.h"

namespace tuneupfix {

// What the runners were asked, and what they answer; shared with the blocking queue.
struct Recorder {
    mutable QMutex lock;
    QList<QStringList> commands;  // program, then arguments
    QList<QStringList> adminCalls;
    Optimizer::Command adminAnswer{0, QStringLiteral("dns ok\nspotlight ok\n")};
    std::function<Optimizer::Command(const QString&, const QStringList&)> answer;  // empty: status 0
    std::atomic<bool> open{true};  // while false, every runner waits

    void wait() const {
        while (!open.load()) QThread::msleep(5);
    }
    QList<QStringList> commandList() const {
        QMutexLocker l(&lock);
        return commands;
    }
    QList<QStringList> adminList() const {
        QMutexLocker l(&lock);
        return adminCalls;
    }
};

struct SystemFixture {
    QString home, root;
    std::shared_ptr<Recorder> rec = std::make_shared<Recorder>();

    SystemFixture() {
        home = TestEnv::freshDir(QStringLiteral("tuneup-home"));
        root = TestEnv::freshDir(QStringLiteral("tuneup-root"));
        for (const char* folder : {"/run/systemd/resolve", "/run/systemd/system", "/proc"})
            QDir().mkpath(root + QLatin1String(folder));
        TestEnv::writeFile(root + QStringLiteral("/usr/lib/systemd/system/plocate-updatedb.service"),
                           "[Unit]\n");
        TestEnv::writeFile(root + QStringLiteral("/usr/bin/update-desktop-database"), "");
        TestEnv::writeFile(root + QStringLiteral("/usr/bin/pkexec"), "");
        QDir().mkpath(places().data + QStringLiteral("/applications"));
    }

    Maintenance::Places places() const {
        Maintenance::Places p;
        p.home = home;
        p.cache = home + QStringLiteral("/.cache");
        p.config = home + QStringLiteral("/.config");
        p.data = home + QStringLiteral("/.local/share");
        p.state = home + QStringLiteral("/.local/state");
        return p;
    }

    // Fake runners; every file readable.
    Optimizer::System system() const {
        Optimizer::System s;
        s.places = places();
        s.root = root;
        s.proc = root + QStringLiteral("/proc");
        // A root-owned file in root-owned folders that nobody else may write.
        s.helper = QStringLiteral("/usr/bin/true");
        s.pkexec = root + QStringLiteral("/usr/bin/pkexec");
        const std::shared_ptr<Recorder> r = rec;
        s.command = [r](const QString& program, const QStringList& arguments) {
            r->wait();
            std::function<Optimizer::Command(const QString&, const QStringList&)> answer;
            {
                QMutexLocker l(&r->lock);
                r->commands.append(QStringList{program} + arguments);
                answer = r->answer;
            }
            return answer ? answer(program, arguments) : Optimizer::Command{0, QString()};
        };
        s.admin = [r](const QStringList& ids) {
            r->wait();
            QMutexLocker l(&r->lock);
            r->adminCalls.append(ids);
            return r->adminAnswer;
        };
        s.readable = [](const QString&) { return true; };
        return s;
    }

    // The same over the real tools.
    Optimizer::System real() const {
        Optimizer::System s = system();
        s.command = &Optimizer::sh;
        return s;
    }
};

}  // namespace tuneupfix
