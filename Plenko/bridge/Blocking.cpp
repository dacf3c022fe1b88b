#include "Blocking.h"

#include <QCoreApplication>
#include <QThread>

namespace Blocking {

QThreadPool& queue() {
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setObjectName(QStringLiteral("corvane.blocking"));
        // Much of this work waits (on child processes, on disks) rather than computes, so
        // the pool is wider than the machine; callers that must bound their parallelism do so.
        p->setMaxThreadCount(qMax(64, QThread::idealThreadCount()));
        p->setThreadPriority(QThread::LowPriority);
        // Work still running when the program ends would use objects the exit destroys, or
        // load a library while the exit unloads them: the application object's end drops
        // what waits and lets what runs finish first
        // (within a bound, so a stuck child process cannot keep the program from ending).
        qAddPostRoutine([] {
            queue().clear();
            queue().waitForDone(30000);
        });
        return p;
    }();
    return *pool;
}

}  // namespace Blocking
