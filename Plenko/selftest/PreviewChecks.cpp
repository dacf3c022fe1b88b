// The media-preview group: file kinds by extension, both frames of an animated GIF and PNG, a
// HEIC thumbnail, a movie's still and whether the movie can play on hover. Its fixtures live in
// the run folder and are removed at its end.
#include <unistd.h>

#include <QFile>

#include "CoreError.h"
#include "FrameGrabber.h"
#include "MediaKind.h"
#include "SelfTest.h"
#include "ThumbStore.h"

namespace {

// A missing picture and a null one both read as "nil", so a caller need not tell them apart.
QString sizeText(const std::optional<QImage>& image) {
    if (!image || image->isNull()) return QStringLiteral("nil");
    return QStringLiteral("%1x%2").arg(image->width()).arg(image->height());
}

}  // namespace

// Only %1 and %2 are filled in; the ".0" after each is plain text, so a 48 by 32 picture reads
// "Optional((48.0, 32.0))".
QString SelfTest::optionalSize(const std::optional<QImage>& image) {
    if (!image || image->isNull()) return QStringLiteral("nil");
    return QStringLiteral("Optional((%1.0, %2.0))").arg(image->width()).arg(image->height());
}

// The path is taken by value because the coroutine's frame must still own it after each
// suspension. The groups run one after another, and a clip that cannot be made ends the run before
// the two movie checks that need it.
QCoro::Task<void> SelfTest::mediaPreviewTests(QString folder) {
    const QStringList pictures = {QStringLiteral("/a/photo.dng"), QStringLiteral("/a/p.avif")};
    const QStringList videos = {QStringLiteral("/a/clip.MOV"), QStringLiteral("/a/clip.mkv"),
                                QStringLiteral("/a/clip.webm")};
    const QStringList motion = {QStringLiteral("/a/a.gif"), QStringLiteral("/a/a.webp"),
                                QStringLiteral("/a/a.png"), QStringLiteral("/a/a.apng")};
    // Upper-case endings (DNG here, MOV below) make the check cover case as well, and the JPEG is
    // the counter-example: a still picture must not count as motion.
    bool kinds =
        MediaKind::isRaw(QStringLiteral("/a/photo.DNG")) && !MediaKind::isMotion(QStringLiteral("/a/a.jpg"));
    // One flag gathers all the answers, so a single wrong kind fails the check; after that the &&
    // no longer asks about the remaining paths.
    for (const QString& p : pictures) kinds = kinds && MediaKind::isPicture(p);
    for (const QString& p : videos) kinds = kinds && MediaKind::isVideo(p);
    for (const QString& p : motion) kinds = kinds && MediaKind::isMotion(p);
    check(QStringLiteral("preview kinds"), kinds);

    // The process id keeps the fixture names of two runs apart when they share a folder.
    const QString base = folder + QStringLiteral("/corvane-%1").arg(qint64(::getpid()));
    const QString gif = base + QStringLiteral(".gif"), apng = base + QStringLiteral("-anim.png"),
                  heic = base + QStringLiteral(".heic"), mov = base + QStringLiteral(".mov");
    // Called on both ways out below. QFile::remove merely returns false for a file that is not
    // there, so a HEIC or movie that was never written does no harm.
    const auto removeAll = [&] {
        for (const QString& p : {gif, apng, heic, mov}) QFile::remove(p);
    };
    // One mostly red and one mostly blue frame, far enough apart for a single pixel to tell them
    // from each other.
    const QList<QByteArray> frames = {rgbBytes(0.9, 0.1, 0.1), rgbBytes(0.1, 0.15, 0.9)};

    writeGif(gif, frames, 48, 32);
    const std::optional<ThumbStore::Frame> first = ThumbStore::animatedFrame(gif, 0, 64);
    const std::optional<ThumbStore::Frame> second = ThumbStore::animatedFrame(gif, 1, 64);
    // Each frame must exist before its fields are read, and each must report the full count of 2.
    // Comparing one pixel proves that index 1 gave another picture than index 0.
    check(QStringLiteral("GIF preview has two different frames"),
          first && second && first->count == 2 && second->count == 2 &&
              pixel(first->image) != pixel(second->image),
          [&] {
              // A frame that could not be read shows as 0, so "2/0" means that only the second one
              // is missing.
              return QStringLiteral("count %1/%2")
                  .arg(first ? first->count : 0)
                  .arg(second ? second->count : 0);
          });
    QCoro::Task<std::optional<QImage>> gifTask = ThumbStore::shared().image(gif, 64);
    const std::optional<QImage> gifPreview = co_await std::move(gifTask);
    // The source is 48 by 32 and the limit 64, so a preview left at its own size passes with a
    // longest side of 48.
    check(QStringLiteral("GIF preview is a picture"),
          gifPreview && !gifPreview->isNull() && std::max(gifPreview->width(), gifPreview->height()) >= 32,
          [&] { return optionalSize(gifPreview); });

    writeApng(apng, frames, 48, 32);
    const int apngFrames = ThumbStore::animatedFrameCount(apng);
    check(QStringLiteral("APNG preview has two frames"), apngFrames > 1,
          [apngFrames] { return QString::number(apngFrames); });

    // Without a HEIC saver the check is left out.
    if (canWriteHeic()) {
        // The thumbnail is asked for only after a successful write; otherwise it stays empty and
        // the check fails with the writer's reason instead of a size.
        const bool written = writeHeic(heic, rgbBytes(0.15, 0.55, 0.25), 96, 64);
        const std::optional<QImage> thumb =
            written ? ThumbStore::imageIOThumbnail(heic, 64) : std::optional<QImage>();
        // The 96 by 64 source is larger than the limit, so its longest side must come down to
        // exactly 64.
        check(QStringLiteral("HEIC preview decodes"),
              written && thumb && std::max(thumb->width(), thumb->height()) == 64,
              [&] { return written ? sizeText(thumb) : QStringLiteral("could not write HEIC"); });
    }

    // Holds the error's text beyond the handler, so that recording, removal and the early return
    // happen in ordinary code after it.
    std::optional<QString> clipError;
    try {
        QCoro::Task<void> writing = writeClip(mov);
        co_await std::move(writing);
    } catch (const std::exception& e) {
        clipError = CoreError::describe(e);
    }
    // The failure goes under the same name the successful path uses, so the report has that check
    // either way; the hover check is then not recorded.
    if (clipError) {
        check(QStringLiteral("MOV preview is a frame"), false, [&clipError] { return *clipError; });
        removeAll();
        co_return;
    }
    QCoro::Task<std::optional<QImage>> stillTask = ThumbStore::previewImage(mov, 128);
    const std::optional<QImage> still = co_await std::move(stillTask);
    // The clip is 160 by 96 and the limit 128; anything from 64 up on the longest side is
    // accepted, so the exact scaling is not tested.
    check(QStringLiteral("MOV preview is a frame"),
          still && !still->isNull() && std::max(still->width(), still->height()) > 63,
          [&] { return sizeText(still); });

    // Playable on hover: ffprobe finds a video stream in a codec the player decodes.
    QCoro::Task<std::optional<QByteArray>> probing = ffprobeFacts(mov);
    const std::optional<QByteArray> facts = co_await std::move(probing);
    // The order matters: the facts are dereferenced only once they are known to exist, so a probe
    // without an answer fails the check.
    check(QStringLiteral("MOV can play on hover"),
          facts && ThumbStore::playerDecodes(*facts) && MediaKind::isMotion(mov));
    removeAll();
}
