// Playback items for the hover previews and the motion proxies behind them.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QUuid>

#include "AccessTime.h"
#include "FFmpegGate.h"
#include "FrameGrabber.h"
#include "MediaKind.h"
#include "PhotosLibrary.h"
#include "ThumbPool.h"
#include "ThumbStore.h"
#include "Tools.h"

namespace {

// A proxy file of this size or less is a failed run's leftover and counts as missing.
constexpr qint64 kProxyMinBytes = 1500;
// Handed to runFFmpeg with each proxy run. It is separate from the length of the clip, which the
// -t 8 in proxyArguments sets.
constexpr double kProxySeconds = 25;

// The size test is strict: 1500 bytes count as missing, 1501 as present. A missing file and a
// folder fail as well.
bool proxyPresent(const QString& file) {
    struct stat st;
    return ::stat(QFile::encodeName(file).constData(), &st) == 0 && S_ISREG(st.st_mode) &&
           st.st_size > kProxyMinBytes;
}

// A new empty work file in `folder`, created exclusively; empty when that fails.
QString createWorkFile(const QString& folder) {
    // The extension matters: proxyArguments names no container format, so ffmpeg picks MP4 from
    // the name.
    const QString file = folder + QLatin1Char('/') + QUuid::createUuid().toString(QUuid::WithoutBraces) +
                         QStringLiteral(".mp4");
    // O_EXCL makes an existing name fail instead of being reused, so two runs never write to one
    // file. The 0600 mode stays with the file when it is renamed to the proxy name.
    const int fd = ::open(QFile::encodeName(file).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return QString();
    ::close(fd);
    return file;
}

bool isPhotosPath(const QString& path) {
    return path.contains(QLatin1String(".photoslibrary/")) || path.startsWith(QLatin1String("photos://"));
}

}  // namespace

// One video stream with a listed codec is enough; audio codecs are not looked at. A lone prores
// stream gives false, which sends playbackItem on to a proxy.
bool ThumbStore::playerDecodes(const QByteArray& ffprobeJson) {
    static const QSet<QString> codecs{
        QStringLiteral("h264"),       QStringLiteral("hevc"),  QStringLiteral("vp8"),
        QStringLiteral("vp9"),        QStringLiteral("av1"),   QStringLiteral("mpeg4"),
        QStringLiteral("mpeg2video"), QStringLiteral("mjpeg"), QStringLiteral("theora")};
    // Text that is not JSON gives an empty object here, so the loop finds no streams and the
    // answer is false.
    const QJsonObject root = QJsonDocument::fromJson(ffprobeJson).object();
    for (const QJsonValue& s : root.value(QLatin1String("streams")).toArray()) {
        const QJsonObject stream = s.toObject();
        if (stream.value(QLatin1String("codec_type")).toString() == QLatin1String("video") &&
            codecs.contains(stream.value(QLatin1String("codec_name")).toString()))
            return true;
    }
    return false;
}

// The first scale fits the picture into 480 by 480, enlarging small ones too; the second rounds
// each side down to an even number, which libx264 needs for yuv420p. For example, 1280x718 becomes
// 480x269 and then 480x268.
QStringList ThumbStore::proxyArguments(const QString& path, const QString& out) {
    return ffmpegReadArguments(path, QStringLiteral("0")) +
           QStringList{QStringLiteral("-t"),
                       QStringLiteral("8"),
                       QStringLiteral("-an"),
                       QStringLiteral("-vf"),
                       QStringLiteral("scale=480:480:force_original_aspect_ratio=decrease,"
                                      "scale=trunc(iw/2)*2:trunc(ih/2)*2"),
                       QStringLiteral("-c:v"),
                       QStringLiteral("libx264"),
                       QStringLiteral("-preset"),
                       QStringLiteral("ultrafast"),
                       QStringLiteral("-crf"),
                       QStringLiteral("30"),
                       QStringLiteral("-pix_fmt"),
                       QStringLiteral("yuv420p"),
                       out};
}

// motionProxy both looks for and writes this name. If proxyArguments changes while the name stays
// the same, proxies made earlier remain in use.
QString ThumbStore::proxyFileOf(const QString& path) const {
    return m_motion + QLatin1Char('/') + digest(path, QStringLiteral("motion"), 480) + QStringLiteral(".mp4");
}

// Tries the cheapest source first: the photo library's item, then the original file when its codec
// is listed, then a proxy.
QCoro::Task<std::optional<QUrl>> ThumbStore::playbackItem(QString path, Cancelled cancelled) {
    // An empty `cancelled` means the item stays wanted. The reference holds across each co_await
    // because the parameter lives in the coroutine's frame.
    const auto wanted = [&cancelled] { return !cancelled || !cancelled(); };
    if (!wanted()) co_return std::nullopt;
    if (isPhotosPath(path)) {
        PhotosLibrary& library = m_library ? *m_library : PhotosLibrary::shared();
        if (std::optional<QUrl> item = co_await library.playerItem(path)) co_return item;
        if (path.startsWith(QLatin1String("photos://"))) co_return std::nullopt;
        const QFileInfo info(path);
        if (!info.isFile() || !info.isReadable()) co_return std::nullopt;
    }
    // Only videos play here: animated pictures go to the frame layer, and nothing else is
    // worth a probe or a proxy.
    if (!MediaKind::isVideo(path) || !wanted()) co_return std::nullopt;
    const std::optional<QByteArray> facts = co_await ffprobeFacts(path, cancelled);
    // Missing facts are not an end: the video then takes the proxy route, as one with an unlisted
    // codec does.
    if (facts && playerDecodes(*facts)) co_return QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath());
    if (!wanted()) co_return std::nullopt;
    std::optional<QUrl> proxy = co_await motionProxy(path, cancelled);
    co_return proxy;
}

QCoro::Task<std::optional<QUrl>> ThumbStore::motionProxy(QString path, Cancelled cancelled) {
    const auto wanted = [&cancelled] { return !cancelled || !cancelled(); };
    if (!MediaKind::isVideo(path) || !Tools::find(QStringLiteral("ffmpeg"))) co_return std::nullopt;
    const QString out = proxyFileOf(path);
    // A finished proxy is returned without queueing at the gate.
    if (proxyPresent(out)) co_return QUrl::fromLocalFile(out);

    // The slot is held until the coroutine returns, so it covers the whole ffmpeg run. Waiting for
    // it can take long, hence the new test of `wanted` right after.
    FFmpegGate::Slot slot = co_await FFmpegGate::shared().enter();
    if (!wanted()) co_return std::nullopt;
    const AccessTime::Keeper kept(path);
    // Another request may have made it while this one waited.
    if (proxyPresent(out)) co_return QUrl::fromLocalFile(out);

    // ffmpeg writes under a name of its own, so proxyPresent never takes a half-written file for a
    // proxy. Being in the same folder as the proxy lets the rename work in one step.
    const QString work = createWorkFile(m_motion);
    if (work.isEmpty()) co_return std::nullopt;
    const QStringList args = proxyArguments(path, work);
    // The lambda copies its captures because it runs on a pool thread.
    auto run =
        onThumbPool([args, cancelled] { return ThumbStore::runFFmpeg(args, cancelled, kProxySeconds); });
    const bool made = co_await run.result();
    // One rename replaces whatever stands under the proxy name, so a reader sees the old file
    // or the new one and never a gap.
    if (made && wanted() &&
        ::rename(QFile::encodeName(work).constData(), QFile::encodeName(out).constData()) == 0)
        co_return QUrl::fromLocalFile(out);
    // Reached when the run failed, the item was no longer wanted or the rename failed; a good
    // result is thrown away too if cancelled by then.
    QFile::remove(work);
    co_return std::nullopt;
}
