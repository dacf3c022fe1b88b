// The preview window's model: the item Quick Look (QuickLookState) shows (its `url`), what kind of
// preview it gets, its facts, and stepping through the items the preview was given. Closing
// writes no item back (the window then hides); stepping writes the new item. The pictures come
// from the "preview" image provider at the window's size (not cached); text files show their
// first 256 KiB. GUI thread only, except the provider, which Qt calls from its loader thread.
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QPointer>
#include <QQuickAsyncImageProvider>
#include <QString>
#include <QUrl>
#include <functional>

class QQmlEngine;
class QuickLookState;

class QuickLookModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QuickLookState* quickLook READ quickLook WRITE setQuickLook NOTIFY quickLookChanged)
    Q_MOC_INCLUDE("QuickLookState.h")
    Q_PROPERTY(bool shown READ shown NOTIFY itemChanged)
    Q_PROPERTY(QString path READ path NOTIFY itemChanged)
    Q_PROPERTY(QUrl fileUrl READ fileUrl NOTIFY itemChanged)
    Q_PROPERTY(QString name READ name NOTIFY itemChanged)
    // "image" (pictures and PDF first pages), "video", "audio", "text" or "other".
    Q_PROPERTY(QString kind READ kind NOTIFY itemChanged)
    // The type, size and modification date: "PDF document · 2.4 MB · Mar 12, 2024, 2:02 PM".
    Q_PROPERTY(QString facts READ facts NOTIFY itemChanged)
    Q_PROPERTY(QString text READ text NOTIFY itemChanged)
    Q_PROPERTY(bool missing READ missing NOTIFY itemChanged)
    // "2 of 5"; empty with a single item.
    Q_PROPERTY(QString position READ position NOTIFY itemChanged)
    Q_PROPERTY(bool canStep READ canStep NOTIFY itemChanged)

  public:
    static constexpr qint64 kTextLimit = 256 * 1024;
    static constexpr int kLargestPicture = 2048;

    explicit QuickLookModel(QObject* parent = nullptr);

    QuickLookState* quickLook() const { return m_quickLook; }
    void setQuickLook(QuickLookState* quickLook);
    // Opens a file with its default application (tests replace it).
    void setOpener(std::function<void(const QUrl&)> opener) { m_opener = std::move(opener); }

    bool shown() const { return !m_path.isEmpty(); }
    QString path() const { return m_path; }
    QUrl fileUrl() const;
    QString name() const;
    QString kind() const { return m_kind; }
    QString facts() const { return m_facts; }
    QString text() const { return m_text; }
    bool missing() const { return m_missing; }
    QString position() const;
    bool canStep() const;

    // The picture's address for a window `width` x `height` device pixels ("" for none).
    Q_INVOKABLE QString imageSource(double width, double height) const;
    // The next (1) or previous (-1) item, round the list.
    Q_INVOKABLE void step(int delta);
    Q_INVOKABLE void close();
    Q_INVOKABLE void openFile();

    // The preview a path gets, from its name (and, for text, its type).
    static QString kindOf(const QString& path);
    // Up to kTextLimit bytes of a file as text; invalid UTF-8 is replaced.
    static QString readText(const QString& path);
    // Installs the "preview" provider in `engine` unless it has one.
    static void installProvider(QQmlEngine* engine);

  signals:
    void quickLookChanged();
    void itemChanged();

  private:
    void follow();
    qsizetype indexOf() const;

    QPointer<QuickLookState> m_quickLook;
    std::function<void(const QUrl&)> m_opener;
    QString m_path;
    QString m_kind = QStringLiteral("other");
    QString m_facts;
    QString m_text;
    bool m_missing = false;
};

// "image://preview/<px>/<percent-encoded path>": the picture of a file at most px long (a
// video's still, a picture, a PDF's first page, an audio file's artwork), made each time.
class PreviewProvider final : public QQuickAsyncImageProvider {
  public:
    static constexpr const char* kName = "preview";
    QQuickImageResponse* requestImageResponse(const QString& id, const QSize& requestedSize) override;
};
