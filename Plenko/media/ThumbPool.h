// Running blocking picture work on the thumbnail pool from a coroutine: the caller is suspended
// and resumed on its own thread's event loop with the value.
#pragma once

#include <QThreadPool>
#include <coroutine>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

#include "ResumeLater.h"
#include "ThumbStore.h"

// One call of `work` on the pool. Keep it in a named local and await its result():
//     auto call = onThumbPool([...] { ... });
//     T value = co_await call.result();
// g++ 12 destroys twice the temporaries a co_await expression materialises, copies an awaited
// lvalue and destroys a coroutine's lambda parameter twice; the awaiter here is a plain pointer,
// so none of that can touch the work or its value.
template <class T>
class ThumbPoolCall {
  public:
    struct Awaiter {
        ThumbPoolCall* call;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> caller) const { call->start(caller); }
        T await_resume() const { return std::move(*call->m_value); }
    };

    explicit ThumbPoolCall(std::function<T()> work) : m_work(std::move(work)) {}
    ThumbPoolCall(const ThumbPoolCall&) = delete;
    ThumbPoolCall& operator=(const ThumbPoolCall&) = delete;

    Awaiter result() { return Awaiter{this}; }

  private:
    void start(std::coroutine_handle<> caller) {
        QObject* context = ResumeLater::contextOfThisThread();
        ThumbStore::pool().start([this, caller, context] {
            m_value.emplace(m_work());
            ResumeLater::on(context, caller);
        });
    }

    std::function<T()> m_work;
    std::optional<T> m_value;
};

// The call of `fn` on ThumbStore::pool(), to be awaited as above.
template <class F>
ThumbPoolCall<std::invoke_result_t<F>> onThumbPool(F fn) {
    return ThumbPoolCall<std::invoke_result_t<F>>(std::move(fn));
}
