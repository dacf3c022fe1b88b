// Resuming a suspended coroutine later on the thread it was suspended on, from that thread's
// event loop: the gate and the joined thumbnail requests hand waiters on this way, so a waiter
// never runs inside the call that freed it.
#pragma once

#include <coroutine>

class QObject;

namespace ResumeLater {

// An object living on the calling thread for the thread's life.
QObject* contextOfThisThread();

// Resumes `caller` from the event loop of `context`'s thread.
void on(QObject* context, std::coroutine_handle<> caller);

}  // namespace ResumeLater
