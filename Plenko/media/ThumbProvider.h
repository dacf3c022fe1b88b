// Thumbnails for QML: the "thumb" image provider answers "image://thumb/<side>/<epoch>/<path>"
// (the path percent-encoded) with ThumbStore::image() for a square of <side> points, and the
// Thumbs singleton gives views those addresses and the epoch. The epoch in the address makes
// every view load again when it changes; a side change keeps the address's bucket only when
// the pixel size stays the same. An answer that arrives after the view asked for another
// address is dropped by the Image item itself (the response was cancelled). GUI thread,
// except the provider, which Qt calls from its loader thread.
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QQuickAsyncImageProvider>
#include <QString>

class QQmlEngine;
class QJSEngine;

class ThumbProvider final : public QQuickAsyncImageProvider {
  public:
    static constexpr const char* kName = "thumb";
    QQuickImageResponse* requestImageResponse(const QString& id, const QSize& requestedSize) override;
    // The parts of an address the provider reads: <side>/<epoch>/<percent-encoded path>.
    struct Request {
        double side = 0;
        QString path;
    };
    static std::optional<Request> parse(const QString& id);
    // Adds the provider to `engine` when it has none yet.
    static void install(QQmlEngine& engine);
};

class Thumbs final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(int epoch READ epoch NOTIFY epochChanged)

  public:
    // Made by create() only (a default constructor would be preferred to it): it also
    // installs the "thumb" provider in `engine` when that has none.
    static Thumbs* create(QQmlEngine* engine, QJSEngine*);

    int epoch() const;
    // The address of the picture of `path` for a square of `side` points; "" for no path.
    Q_INVOKABLE static QString source(const QString& path, double side, int epoch);

  signals:
    void epochChanged();

  private:
    explicit Thumbs(QQmlEngine* engine);
};
