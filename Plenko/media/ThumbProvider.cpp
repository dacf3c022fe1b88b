#include "ThumbProvider.h"

#include <QCoreApplication>
#include <QQmlEngine>
#include <QUrl>
#include <memory>

#include "ImageHandoff.h"
#include "ThumbStore.h"

namespace {

// The parameters are taken by value because the coroutine outlives the queued call that starts it.
QCoro::Task<void> fetch(std::shared_ptr<ImageHandoff> handoff, QString path, double side) {
    std::shared_ptr<ImageHandoff> h = handoff;
    QCoro::Task<std::optional<QImage>> making =
        ThumbStore::shared().image(path, side, [h] { return h->cancelled(); });
    const std::optional<QImage> image = co_await std::move(making);
    // No picture is delivered as a null image, so the response gets its answer either way.
    handoff->deliver(image.value_or(QImage()));
}

}  // namespace

// "128/3/%2Fa.png" gives side 128 and path "/a.png". The middle part, the epoch, is skipped; it
// only makes addresses differ.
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
    auto [response, made] = ImageHandoff::make();
    std::shared_ptr<ImageHandoff> handoff = std::move(made);
    // The store is awaited on the GUI thread; this runs on Qt's loader thread, which listens
    // to the response only once it has it back, so even a bad address answers later.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [handoff, request = parse(id)] {
            if (request)
                fetch(handoff, request->path, request->side);
            else
                handoff->deliver(QImage());
        },
        Qt::QueuedConnection);
    return response;
}

Thumbs::Thumbs(QQmlEngine*) : QObject(nullptr) {
    connect(&ThumbEpoch::shared(), &ThumbEpoch::valueChanged, this, &Thumbs::epochChanged);
}

void ThumbProvider::install(QQmlEngine& engine) {
    // The engine takes ownership of the provider, and the check keeps a second call from replacing
    // it.
    if (!engine.imageProvider(QLatin1String(kName)))
        engine.addImageProvider(QLatin1String(kName), new ThumbProvider);
}

Thumbs* Thumbs::create(QQmlEngine* engine, QJSEngine*) {
    // Registered before the object is handed out, so addresses from source() find their provider.
    ThumbProvider::install(*engine);
    return new Thumbs(engine);
}

int Thumbs::epoch() const {
    return ThumbEpoch::shared().value();
}

// A new epoch changes the address, so an image bound to it is requested again. Percent-encoding
// also covers the slashes in the path, which leaves just the two separators that parse() looks
// for.
QString Thumbs::source(const QString& path, double side, int epoch) {
    if (path.isEmpty()) return QString();
    return QStringLiteral("image://thumb/") + QString::number(side) + QLatin1Char('/') +
           QString::number(epoch) + QLatin1Char('/') + QString::fromLatin1(QUrl::toPercentEncoding(path));
}
