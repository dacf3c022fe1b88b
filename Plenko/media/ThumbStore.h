// The picture of any path the application shows, at one of five pixel sizes: from memory, from a
// PNG in $XDG_CACHE_HOME/Plenko/thumbs, or made by the first source that works (the photo
// library for Photos items, the system thumbnailer for documents, the makers for videos,
// images and audio), else the file's or its type's icon. The makers are static members that
// know nothing of the caches; the thumbnail view, the hover previews and the self-test call
// them directly. Making runs on the "plenko.thumbs" pool, one thread per core; callers await
// image() from a thread with an event loop (the GUI thread) and are resumed there. Requests for
// one key at the same time are joined.
#pragma once

#include <QCoroTask>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <tuple>

class FrameGrabber;
class PhotosLibrary;
class QThreadPool;

// The counter every thumbnail view reads; a change makes them all ask the store again. GUI thread.
class ThumbEpoch final : public QObject {
    Q_OBJECT
    Q_PROPERTY(int value READ value NOTIFY valueChanged)

  public:
    static ThumbEpoch& shared();
    int value() const { return m_value; }
    void bump();

  Q_SIGNALS:
    void valueChanged();

  private:
    int m_value = 0;
};

// What the store asks when it has nothing cached; tests replace it.
class ThumbSources {
  public:
    virtual ~ThumbSources() = default;
    // The photo library's picture of a Photos item.
    virtual QCoro::Task<std::optional<QImage>> photos(QString path, int px);
    // The system thumbnailer (documents); blocking, run on the pool.
    virtual std::optional<QImage> system(const QString& path, int px);
    // The makers: ThumbStore::previewImage(), with the request's cancellation test (true once
    // no caller wants the picture any more; empty: always wanted).
    virtual QCoro::Task<std::optional<QImage>> makers(QString path, int px, std::function<bool()> cancelled);
    // The icon of an existing file or folder; the GUI application's icon theme.
    virtual QImage fileIcon(const QString& path, int px);
    // The icon of a type, by lower-cased extension (empty: any data).
    virtual QImage typeIcon(const QString& extension, int px);
};

class ThumbStore {
  public:
    // A request's cancellation test: true once the caller no longer wants the picture. Any thread.
    using Cancelled = std::function<bool()>;

    struct Options {
        QString cacheRoot;  // the folder holding "thumbs" and "motion"; empty: $XDG_CACHE_HOME/Plenko
        std::shared_ptr<ThumbSources> sources;  // null: the real ones
        PhotosLibrary* library = nullptr;       // the videos of Photos items; null: the shared one
    };

    ThumbStore();
    explicit ThumbStore(Options options);
    ~ThumbStore();
    ThumbStore(const ThumbStore&) = delete;
    ThumbStore& operator=(const ThumbStore&) = delete;

    // The application's store, made on first use.
    static ThumbStore& shared();

    // The pool the picture work runs on ("plenko.thumbs", one thread per core).
    static QThreadPool& pool();

    static constexpr int kBuckets[] = {64, 128, 256, 512, 768};

    // The pixel size for a square of `side` points: the first bucket at least twice the side
    // (truncated), else 768. A side that is not a finite number counts as 0.
    static int bucket(double side);

    // The cache key: SHA-256 in hex of "v2|" + tag + "|" + path + "|" + mtime + "|" + px, mtime
    // being the path's modification time in seconds (shortest round-trip decimal, a whole
    // number with ".0"; 0.0 when it cannot be read).
    static QString digest(const QString& path, const QString& tag, int px);
    static QString keyText(const QString& path, const QString& tag, double mtime, int px);

    // The picture of `path` for a square of `side` points. None only when `cancelled` is true
    // before anything was made and nothing was cached. Requests for the same picture share one
    // making, which stops before each ffmpeg run of a video's still once every one of them is
    // cancelled.
    QCoro::Task<std::optional<QImage>> image(QString path, double side, Cancelled cancelled = {});

    // The type icon shown until the picture arrives; one image per lower-cased extension.
    QImage placeholder(const QString& path);

    // Empties memory and both folders (the type icons stay). Blocking.
    void clear();

    // Makes every thumbnail view ask again (on the GUI thread).
    static void bumpEpoch();

    // ---- Playback for the hover previews ----

    // What the hover preview plays for `path`: the photo library's video of a Photos item (a
    // library file without one is played from the file when it is readable), a video whose
    // stream the player here decodes from the file itself, else a motion proxy. None when
    // `cancelled` turns true, for what is not a video, and when nothing can be played.
    QCoro::Task<std::optional<QUrl>> playbackItem(QString path, Cancelled cancelled);

    // The motion proxy of the video at `path`: made once by ffmpeg (the first 8 seconds,
    // silent, inside 480 x 480, H.264) and kept in motion() under the path's key; a file of
    // 1500 bytes or less counts as missing. The hover preview also asks for it when the player
    // fails on the file itself. None without ffmpeg, when cancelled or when ffmpeg fails.
    QCoro::Task<std::optional<QUrl>> motionProxy(QString path, Cancelled cancelled);

    // Where the proxy of `path` is kept.
    QString proxyFileOf(const QString& path) const;

    // The ffmpeg arguments that make the proxy of `path` into `out`.
    static QStringList proxyArguments(const QString& path, const QString& out);

    // Whether ffprobe's JSON names a video stream in a codec the player decodes (h264, hevc,
    // vp8, vp9, av1, mpeg4, mpeg2video, mjpeg, theora). Pure.
    static bool playerDecodes(const QByteArray& ffprobeJson);

    // Bytes of the files below `folder` (0 for what cannot be read).
    static qint64 folderSize(const QString& folder);

    const QString& dir() const { return m_dir; }
    const QString& motion() const { return m_motion; }

    // Entries held in memory (for tests and the benchmark).
    int memoryCount() const;

    // ---- The makers. Each gives a picture of at most px on its longest side, or none. ----

    // Still images: the embedded thumbnail (EXIF, HEIF, a RAW file's preview) when it will do,
    // else a decode at that size; turned upright. Blocking.
    static std::optional<QImage> imageIOThumbnail(const QString& path, int px);

    // A frame of a video from `grabber` (the real one when null), else ffmpeg at 0.5 s and 0 s.
    // None, with nothing more run, once `cancelled` is true: it is checked before each frame
    // and, for the real grabber and the ffmpeg still, once each has its gate slot.
    static QCoro::Task<std::optional<QImage>> videoStill(QString path, int px,
                                                         FrameGrabber* grabber = nullptr,
                                                         Cancelled cancelled = {});

    // The times videoStill() asks for a video of `duration` seconds (0: unknown).
    static QList<double> stillTimes(double duration);

    // The first embedded picture of an audio file that decodes. Blocking.
    static std::optional<QImage> audioArtwork(const QString& path, int px);

    // A video's still, else the image thumbnail, else an audio file's artwork. A video's still
    // stops as videoStill() does once `cancelled` is true.
    static QCoro::Task<std::optional<QImage>> previewImage(QString path, int px, Cancelled cancelled = {});

    struct Frame {
        QImage image;
        double delay = 0.1;  // seconds
        int count = 0;       // frames in the file
    };
    // Frame `index` of a GIF, WebP or APNG with more than one frame; none for a still image or
    // an index out of range. Blocking.
    static std::optional<Frame> animatedFrame(const QString& path, int index, int px);
    // The number of frames (1 for a still image, 0 when unreadable). Blocking.
    static int animatedFrameCount(const QString& path);
    // The delay of a frame from its stored value in seconds (none: not stored).
    static double frameDelay(std::optional<double> stored);

    // Scales `image` so that its longest side is px (each side rounded, at least 1); a smaller
    // image is returned as it is.
    static QImage fit(const QImage& image, int px);

    // Runs ffmpeg with `arguments` (the caller passes the whitelists and "file:" inputs of
    // MediaInput), stopping it when `cancelled` turns true or after `seconds`. True when
    // it exited with status 0. Blocking; the caller holds a gate slot.
    static bool runFFmpeg(const QStringList& arguments, const Cancelled& cancelled, double seconds);

  private:
    struct Pending;
    class MemoryCache;

    QCoro::Task<std::optional<QImage>> make(QString path, int px, QString key, Cancelled cancelled);
    // make() while its keeper holds the file's access time.
    QCoro::Task<std::optional<QImage>> makeKept(QString path, int px, QString key, Cancelled cancelled);
    void keep(const QImage& image, const QString& key, int px);
    QString fileOf(const QString& key) const;

    QString m_dir;
    QString m_motion;
    std::shared_ptr<ThumbSources> m_sources;
    PhotosLibrary* m_library;  // null: PhotosLibrary::shared(), asked for when first needed
    std::unique_ptr<MemoryCache> m_memory;
    std::mutex m_mutex;
    QHash<QString, QImage> m_icons;                      // guarded by m_mutex
    QHash<QString, std::shared_ptr<Pending>> m_pending;  // guarded by m_mutex
};
