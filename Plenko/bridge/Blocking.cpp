#include "Blocking.h"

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
        return p;
    }();
    return *pool;
}

}  // namespace Blocking
