#include "ThumbProvider.h"

#include <QCoreApplication>
#include <QMutex>
#include <QQmlEngine>
#include <QUrl>
#include <atomic>
#include <memory>

#include "ThumbStore.h"

namespace {

// What a response and the store's request share: the response may be deleted (the view went
// away) while the store still works, so the answer goes through here.
struct Delivery {
    std::atomic<bool> cancelled{false};
    QMutex lock;
    class ThumbResponse* response = nullptr;  // guarded by lock; null once the response is gone
};

class ThumbResponse final : public QQuickImageResponse {
  public:
    explicit ThumbResponse(std::shared_ptr<Delivery> delivery) : m_delivery(std::move(delivery)) {
        m_delivery->response = this;
    }
    ~ThumbResponse() override {
        m_delivery->cancelled = true;
        QMutexLocker locker(&m_delivery->lock);
        m_delivery->response = nullptr;
    }

    QQuickTextureFactory* textureFactory() const override {
        QMutexLocker locker(&m_imageLock);
        return QQuickTextureFactory::textureFactoryForImage(m_image);
    }
    void cancel() override { m_delivery->cancelled = true; }

    // Called with the delivery's lock held.
    void deliver(const QImage& image) {
        {
            QMutexLocker locker(&m_imageLock);
            m_image = image;
        }
        emit finished();
    }

  private:
    std::shared_ptr<Delivery> m_delivery;
    mutable QMutex m_imageLock;
    QImage m_image;
};

QCoro::Task<void> fetch(std::shared_ptr<Delivery> delivery, QString path, double side) {
    std::shared_ptr<Delivery> d = delivery;
    QCoro::Task<std::optional<QImage>> making =
        ThumbStore::shared().image(path, side, [d] { return d->cancelled.load(); });
    const std::optional<QImage> image = co_await std::move(making);
    QMutexLocker locker(&delivery->lock);
    if (delivery->response) delivery->response->deliver(image.value_or(QImage()));
}

}  // namespace

std::optional<ThumbProvider::Request> ThumbProvider::parse(const QString& id) {
    const qsizetype first = id.indexOf(QLatin1Char('/'));
    const qsizetype second = first < 0 ? -1 : id.indexOf(QLatin1Char('/'), first + 1);
    if (second < 0) return std::nullopt;
    bool ok = false;
    const double side = id.left(first).toDouble(&ok);
    if (!ok) return std::nullopt;
    const QString path = QUrl::fromPercentEncoding(id.mid(second + 1).toUtf8());
    if (path.isEmpty()) return std::nullopt;
    return Request{side, path};
}

QQuickImageResponse* ThumbProvider::requestImageResponse(const QString& id, const QSize&) {
    auto delivery = std::make_shared<Delivery>();
    auto* response = new ThumbResponse(delivery);
    // The store is awaited on the GUI thread; this runs on Qt's loader thread, which listens
    // to the response only once it has it back, so even a bad address answers later.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [delivery, request = parse(id)] {
            if (request) {
                fetch(delivery, request->path, request->side);
                return;
            }
            QMutexLocker locker(&delivery->lock);
            if (delivery->response) delivery->response->deliver(QImage());
        },
        Qt::QueuedConnection);
    return response;
}

Thumbs::Thumbs(QQmlEngine*) : QObject(nullptr) {
    connect(&ThumbEpoch::shared(), &ThumbEpoch::valueChanged, this, &Thumbs::epochChanged);
}

Thumbs* Thumbs::create(QQmlEngine* engine, QJSEngine*) {
    if (!engine->imageProvider(QLatin1String(ThumbProvider::kName)))
        engine->addImageProvider(QLatin1String(ThumbProvider::kName), new ThumbProvider);
    return new Thumbs(engine);
}

int Thumbs::epoch() const {
    return ThumbEpoch::shared().value();
}

QString Thumbs::source(const QString& path, double side, int epoch) {
    if (path.isEmpty()) return QString();
    return QStringLiteral("image://thumb/") + QString::number(side) + QLatin1Char('/') +
           QString::number(epoch) + QLatin1Char('/') + QString::fromLatin1(QUrl::toPercentEncoding(path));
}
