/*
 * Plays an animated picture one frame at a time: decode on the pool, show on the application's
 * thread, wait out the delay, decode the next. Each start or stop raises m_run, and every pending
 * step carries the number it began with, so late results are dropped.
 */
#include "FrameLoop.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>
#include <chrono>
#include <cmath>

#include "MediaKind.h"

namespace {

// The loop may be destroyed during the wait, hence the QPointer; without a readable file `next` is
// not called.
QCoro::Task<void> resolveThen(QPointer<FrameLoop> self, QString path, std::function<void(QString)> next) {
    const std::optional<QString> file = co_await MediaKind::readableFile(path);
    if (self && file) next(*file);
}

}  // namespace

FrameLoop::FrameLoop(DelayClock& clock, Decoder decoder, QObject* parent)
    : QObject(parent),
      m_clock(clock),
      m_decoder(decoder ? std::move(decoder) : Decoder(&ThumbStore::animatedFrame)) {}

FrameLoop::~FrameLoop() {
    stop();
}

void FrameLoop::start(const QString& path, int px) {
    stop();
    // Read after stop(), which has just changed it.
    const quint64 run = m_run;
    m_px = px;
    if (!m_frame.isNull()) {
        m_frame = QImage();
        m_index = -1;
        Q_EMIT frameChanged();
    }
    resolveThen(this, path, [this, run](QString file) {
        if (run != m_run) return;
        m_file = std::move(file);
        decode(0);
    });
}

void FrameLoop::stop() {
    ++m_run;
    if (m_wait) m_clock.cancel(*m_wait);
    m_wait.reset();
}

void FrameLoop::decode(int index) {
    QPointer<FrameLoop> self(this);
    const quint64 run = m_run;
    ThumbStore::pool().start([self, run, decoder = m_decoder, file = m_file, index, px = m_px] {
        std::optional<ThumbStore::Frame> frame = decoder(file, index, px);
        // Posted to the application object because the loop may be gone by now; `self` is tested
        // only on that object's thread.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, run, index, frame = std::move(frame)] {
                if (self && self->m_run == run) self->show(index, frame);
            },
            Qt::QueuedConnection);
    });
}

void FrameLoop::show(int index, const std::optional<ThumbStore::Frame>& frame) {
    // None ends the loop; what was last drawn stays (nothing, on the first pass).
    if (!frame) return;
    m_frame = frame->image;
    m_index = index;
    m_delay = frame->delay;
    Q_EMIT frameChanged();
    // At least 1, so the modulo below cannot divide by zero; with 3 frames the order is 0, 1, 2,
    // 0.
    const int count = std::max(frame->count, 1);
    const quint64 run = m_run;
    // Seconds to milliseconds: 0.04 gives 40.
    const auto wait = std::chrono::milliseconds(std::llround(frame->delay * 1000));
    m_wait = m_clock.after(wait, [this, run, index, count] {
        m_wait.reset();
        if (run == m_run) decode((index + 1) % count);
    });
}
