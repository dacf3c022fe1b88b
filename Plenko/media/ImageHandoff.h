#pragma once

#include <QImage>
#include <QMutex>
#include <QQuickImageResponse>
#include <QQuickTextureFactory>
#include <QString>
#include <atomic>
#include <memory>
#include <utility>

// The answer of an asynchronous image provider. Qt may delete the response (its view went away)
// while the picture is still being made, so the maker delivers through this shared hand-off,
// which drops the answer once the response is gone. A response that was cancelled (its view
// asked for another path or epoch meanwhile) still finishes, as Qt needs, but with no picture:
// a late answer never shows in a view that moved on. Header-only: the providers live in
// libraries that link Qt Quick, the media library does not.
class ImageHandoff {
  public:
    // A response bound to a new hand-off; the provider returns the response to Qt and keeps the
    // hand-off for the maker.
    static std::pair<QQuickImageResponse*, std::shared_ptr<ImageHandoff>> make();

    // Set once the view cancelled the request or dropped the response.
    bool cancelled() const { return m_cancelled.load(); }

    // A null image answers "no picture"; a non-empty `error` becomes the response's errorString.
    void deliver(const QImage& image, const QString& error = QString());

  private:
    friend class HandoffResponse;
    std::atomic<bool> m_cancelled{false};
    QMutex m_lock;
    class HandoffResponse* m_response = nullptr;  // guarded by m_lock; null once the response is gone
};

class HandoffResponse final : public QQuickImageResponse {
  public:
    explicit HandoffResponse(std::shared_ptr<ImageHandoff> handoff) : m_handoff(std::move(handoff)) {
        m_handoff->m_response = this;
    }
    ~HandoffResponse() override {
        m_handoff->m_cancelled = true;
        QMutexLocker locker(&m_handoff->m_lock);
        m_handoff->m_response = nullptr;
    }

    QQuickTextureFactory* textureFactory() const override {
        QMutexLocker locker(&m_imageLock);
        return QQuickTextureFactory::textureFactoryForImage(m_image);
    }
    QString errorString() const override {
        QMutexLocker locker(&m_imageLock);
        return m_error;
    }
    void cancel() override { m_handoff->m_cancelled = true; }

  private:
    friend class ImageHandoff;
    // Called with the hand-off's lock held.
    void set(const QImage& image, const QString& error) {
        {
            QMutexLocker locker(&m_imageLock);
            m_image = image;
            m_error = error;
        }
        emit finished();
    }

    std::shared_ptr<ImageHandoff> m_handoff;
    mutable QMutex m_imageLock;
    QImage m_image;
    QString m_error;
};

inline std::pair<QQuickImageResponse*, std::shared_ptr<ImageHandoff>> ImageHandoff::make() {
    auto handoff = std::make_shared<ImageHandoff>();
    auto* response = new HandoffResponse(handoff);
    return {response, std::move(handoff)};
}

inline void ImageHandoff::deliver(const QImage& image, const QString& error) {
    QMutexLocker locker(&m_lock);
    if (!m_response) return;
    if (m_cancelled.load())
        m_response->set(QImage(), QString());
    else
        m_response->set(image, error);
}
