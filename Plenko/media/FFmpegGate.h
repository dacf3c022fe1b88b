// The gate every ffmpeg run of the picture code passes (video stills, hover proxies, probes):
// at most two such runs at once, the rest queued in arrival order. A waiting caller is a
// suspended coroutine, never a blocked thread: enter() is awaited and resumes the caller on its
// own thread's event loop once a slot is free. A slot that is given back passes straight to
// the first waiter, so a newcomer never overtakes the queue. Any thread with an event loop.
#pragma once

#include <coroutine>
#include <deque>
#include <mutex>

class QObject;

class FFmpegGate {
  public:
    // A held slot; given back exactly once, when the object goes (or by release()).
    class Slot {
      public:
        Slot() = default;
        explicit Slot(FFmpegGate* gate) : m_gate(gate) {}
        Slot(Slot&& other) noexcept : m_gate(other.m_gate) { other.m_gate = nullptr; }
        Slot& operator=(Slot&& other) noexcept;
        Slot(const Slot&) = delete;
        Slot& operator=(const Slot&) = delete;
        ~Slot() { release(); }

        void release();
        bool held() const { return m_gate != nullptr; }

      private:
        FFmpegGate* m_gate = nullptr;
    };

    class Entry {
      public:
        explicit Entry(FFmpegGate* gate) : m_gate(gate) {}
        bool await_ready() const noexcept { return false; }
        bool await_suspend(std::coroutine_handle<> caller);
        Slot await_resume() noexcept { return Slot(m_gate); }

      private:
        FFmpegGate* m_gate;
    };

    explicit FFmpegGate(int capacity = 2) : m_slots(capacity) {}
    FFmpegGate(const FFmpegGate&) = delete;
    FFmpegGate& operator=(const FFmpegGate&) = delete;

    // The gate of the whole program, two slots.
    static FFmpegGate& shared();

    // `co_await gate.enter()` gives a Slot once the caller may run.
    Entry enter() { return Entry(this); }

    // Gives a slot back: to the first waiter (resumed shortly after, on its own thread), or
    // to the free count. Slot calls it; call it directly only for a slot taken without one.
    void leave();

    int holders() const;  // slots taken, 0 to the slot count
    int waiting() const;  // suspended enter() calls

  private:
    struct Waiter {
        std::coroutine_handle<> caller;
        QObject* context;  // lives on the caller's thread for the thread's life
    };

    const int m_slots;
    mutable std::mutex m_mutex;
    int m_holders = 0;             // guarded by m_mutex
    std::deque<Waiter> m_waiters;  // guarded by m_mutex, arrival order
};
