// The one place for work that holds a thread for long: decoding pictures and frames, model
// calls, photo hashing, synchronous platform services. Blocking::run hands the work to the
// wide pool "corvane.blocking" and suspends the caller (never blocking it) until the work is
// done, so such work never occupies the threads that run the many short tasks of the pages,
// runners and the bridge (whose request queues are separate).
#pragma once

#include <QCoroFuture>
#include <QCoroTask>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace Blocking {

// The shared pool: created on first use, never destroyed. Work items run in parallel at a
// priority below the bridge's queues; nothing but Blocking::run submits to it.
QThreadPool& queue();

namespace detail {

template <class R>
struct Outcome {
    std::optional<R> value;
    std::exception_ptr error;
};

template <>
struct Outcome<void> {
    std::exception_ptr error;
};

}  // namespace detail

// g++ 12 checks the frame it makes for each instantiation of the coroutine below as if the
// header defined it, and reports the frame's fields whose types are local to one file (the
// lambda or result type it was instantiated with) (-Wsubobject-linkage). The frame is the
// compiler's own and no two units share it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsubobject-linkage"

// Runs `work` (no arguments) once on the pool and returns its result. An exception thrown by
// `work` reaches the caller as that same exception. The caller resumes on its own thread.
// There is no cancellation: a caller that gives up still waits for `work` to finish. `work`
// runs on another thread: it must capture only what may cross threads and must not touch
// objects that live on the GUI thread.
template <class F>
QCoro::Task<std::invoke_result_t<F&>> run(F work) {
    using R = std::invoke_result_t<F&>;
    // The future is made in its own statement: inside the co_await expression g++ 12 would
    // destroy the lambda (bound to run()'s reference parameter) twice.
    QFuture<detail::Outcome<R>> done =
        QtConcurrent::run(&queue(), [work = std::move(work)]() mutable -> detail::Outcome<R> {
            try {
                if constexpr (std::is_void_v<R>) {
                    work();
                    return {};
                } else {
                    return {std::optional<R>(work()), nullptr};
                }
            } catch (...) {
                detail::Outcome<R> failed;
                failed.error = std::current_exception();
                return failed;
            }
        });
    detail::Outcome<R> outcome = co_await done;
    if (outcome.error) std::rethrow_exception(outcome.error);
    if constexpr (!std::is_void_v<R>) co_return std::move(*outcome.value);
}
#pragma GCC diagnostic pop

}  // namespace Blocking
