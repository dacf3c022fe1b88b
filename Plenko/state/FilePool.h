// The threads that look at and move the files of a trash request, apart from the global pool: a
// disk that stops answering holds each thread that touches it until it answers, and must hold
// no other work of the application (thumbnails, the scan's progress). At most eight; never
// destroyed, so that such a thread holds no exit either.
#pragma once

#include <QThreadPool>

inline QThreadPool* filePool() {
    static QThreadPool* const pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(8);
        return p;
    }();
    return pool;
}
