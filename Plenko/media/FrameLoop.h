// The frames of an animated picture under a resting pointer: frame 0 of the path's readable
// file, decoded at px on the thumbnail pool, shown for its own delay, then the next, around
// and around, one frame decoded at a time. A file with fewer than two frames (a still PNG or
// WebP) or one that cannot be read shows nothing. Waits go through a DelayClock, so tests move
// time by hand. stop() (or destruction) ends the loop at once; a decode that answers later is
// dropped.
//
// GUI thread only.
#pragma once

#include <QImage>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

#include "DelayClock.h"
#include "ThumbStore.h"

class FrameLoop final : public QObject {
    Q_OBJECT
  public:
    // Frame `index` of a file at px (ThumbStore::animatedFrame); blocking, run on the pool.
    using Decoder = std::function<std::optional<ThumbStore::Frame>(const QString& file, int index, int px)>;

    explicit FrameLoop(DelayClock& clock, Decoder decoder = {}, QObject* parent = nullptr);
    ~FrameLoop() override;

    // Starts over from frame 0 of `path` (a file or a Photos item), showing nothing until it
    // comes.
    void start(const QString& path, int px);
    void stop();

    // The frame on show; null before the first one (and for a still picture).
    const QImage& frame() const { return m_frame; }
    int index() const { return m_index; }
    // The delay of the frame on show, in seconds.
    double delay() const { return m_delay; }

  Q_SIGNALS:
    void frameChanged();

  private:
    void decode(int index);
    void show(int index, const std::optional<ThumbStore::Frame>& frame);

    DelayClock& m_clock;
    Decoder m_decoder;
    quint64 m_run = 0;  // bumped by every start and stop; answers of an older run are dropped
    std::optional<DelayClock::Ticket> m_wait;
    QString m_file;
    int m_px = 0;
    QImage m_frame;
    int m_index = -1;
    double m_delay = 0;
};
