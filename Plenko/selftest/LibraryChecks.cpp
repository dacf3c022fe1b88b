// The Photos-library group: local identifiers from library paths and "photos://" entries, a
// photo inside a library folder routed to the library (never written in place), a Trash request
// that keeps file-manager files and Photos items apart, the delete wording, and a camera RAW
// that gets a real thumbnail and preview; then the media-preview group. Every library path is
// made up; the one library folder made is a fake one in the run folder.
#include <unistd.h>

#include <QCoroTimer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSet>
#include <chrono>

#include "BrowserSort.h"
#include "CoreError.h"
#include "PathLabel.h"
#include "PhotosLibrary.h"
#include "SelfTest.h"
#include "ShrinkEngine.h"
#include "ThumbStore.h"
#include "TrashRequest.h"

namespace {

// Upper case on purpose: the first check passes a lower-case file name and expects this spelling
// back.
const QString kUUID = QStringLiteral("0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9");
// Ends in a slash, so the checks append a file name directly.
const QString kOriginals = QStringLiteral("/Users/x/Pictures/Photos Library.photoslibrary/originals/0/");

// A file that can't be opened and an empty file both give an empty array, so equal results alone
// don't prove that the file exists.
QByteArray readOrEmpty(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Collects the paths first and removes them in one call, so the job list isn't changed while it is
// being walked.
void clearJobs(ShrinkEngine& engine) {
    QSet<QString> paths;
    for (const ShrinkEngine::Job& job : engine.jobs()) paths.insert(job.path);
    engine.remove(paths);
}

}  // namespace

// A job with a local identifier belongs to the Photos library; one without it is a plain file.
QString SelfTest::jobSource(const ShrinkEngine::Job& job) {
    if (!job.localID) return QStringLiteral("file");
    return QStringLiteral("photo(localID: \"%1\")").arg(*job.localID);
}

// Only finished states carry details: done shows output and size, as in done("/x/a.heic", 1200),
// while skipped and failed show their reason. The last return is for a value outside the enum.
QString SelfTest::jobState(const ShrinkEngine::State& state) {
    using Kind = ShrinkEngine::State::Kind;
    switch (state.kind) {
        case Kind::pending:
        case Kind::working:
            return ShrinkEngine::State::name(state.kind);
        case Kind::done:
            return QStringLiteral("done(\"%1\", %2)").arg(state.output).arg(state.size);
        case Kind::skipped:
        case Kind::failed:
            return QStringLiteral("%1(\"%2\")").arg(ShrinkEngine::State::name(state.kind), state.reason);
    }
    return {};
}

// The strings come by value so that they live across the suspensions; the parts are a reference
// and must outlive the task. The media queue is emptied before and after its use here, so jobs
// already in it are lost.
QCoro::Task<void> SelfTest::photosLibraryTests(const Parts& parts, QString photo, QString folder) {
    const QString expected = kUUID + QStringLiteral("/L0/001");

    // 1. Local identifiers from made-up paths.
    const QString lower = kOriginals + kUUID.toLower() + QStringLiteral(".heic");
    const std::optional<QString> fromLower = PhotosLibrary::localID(lower);
    check(QStringLiteral("library path → Photos id"), fromLower == expected,
          [fromLower] { return fromLower.value_or(QStringLiteral("nil")); });
    // The "_3" suffix and the extension must both drop out, which leaves the identifier of the
    // photo.
    check(QStringLiteral("Live Photo video → its photo's id"),
          PhotosLibrary::localID(kOriginals + kUUID + QStringLiteral("_3.mov")) == expected);
    // A slash inside the file name would read as one more path part, hence the replacement; this
    // name has none and stays as it is.
    const QString entry = QStringLiteral("photos://") + expected + QLatin1Char('/') +
                          QStringLiteral("IMG_1.HEIC").replace(QLatin1Char('/'), QLatin1Char('_'));
    check(QStringLiteral("photos:// entry round-trips"),
          PhotosLibrary::localID(entry) == expected &&
              PathLabel::text(entry) == QStringLiteral("Photos › IMG_1.HEIC"),
          [entry] { return entry; });
    // Three near misses: an identifier as file name outside a library, one in the library's
    // "resources" instead of "originals", and a file in "originals" whose name is no identifier.
    // The first that yields an id fails the check.
    bool noneGiven = true;
    for (const QString& path :
         {QStringLiteral("/Users/x/Pictures/") + kUUID + QStringLiteral(".heic"),
          QString(kOriginals).replace(QStringLiteral("originals"), QStringLiteral("resources")) + kUUID +
              QStringLiteral(".heic"),
          kOriginals + QStringLiteral("IMG_0001.heic")})
        if (PhotosLibrary::localID(path)) {
            noneGiven = false;
            break;
        }
    check(QStringLiteral("non-library paths have no Photos id"), noneGiven);

    // 2. The fake library with a copy of the photo.
    const QString libraryRoot = folder + QStringLiteral("/corvane-lib-%1").arg(qint64(::getpid()));
    const QString originals = libraryRoot + QStringLiteral("/Fake.photoslibrary/originals/0");
    QDir().mkpath(originals);
    // Named by the identifier, so that the queued job must arrive at the expected id from the path
    // alone.
    const QString copy = originals + QLatin1Char('/') + kUUID + QStringLiteral(".jpeg");
    QFile::copy(photo, copy);
    const QByteArray before = readOrEmpty(copy);

    ShrinkEngine& media = parts.shrinkMedia;
    ShrinkEngine& docs = parts.shrinkDocs;
    clearJobs(media);
    // Either engine may have an encoder for it; which one is not tested.
    check(QStringLiteral("library photos are shrinkable"),
          ShrinkEngine::allowed(copy) && (media.encoderIndex(copy) || docs.encoderIndex(copy)));
    // Added with 0, while the check below wants a size above 0, so the engine has to find the size
    // itself.
    media.add({TrashItem{copy, 0}});
    // Hands out a copy, so the job as queued and the job after the run can be compared separately.
    // It looks at the first job only, which is why the queue was emptied.
    const auto firstJob = [&media]() -> std::optional<ShrinkEngine::Job> {
        if (media.jobs().isEmpty()) return std::nullopt;
        return media.jobs().first();
    };
    const std::optional<ShrinkEngine::Job> queued = firstJob();
    check(QStringLiteral("library photo routed to Photos"),
          queued && queued->localID == expected && queued->size > 0,
          [queued] { return queued ? jobSource(*queued) : QStringLiteral("nil"); });

    media.start();
    // Polls for at most 30 seconds. On a timeout the test goes on, and a job still working fails
    // the check because its state isn't skipped.
    const qint64 deadline = QDateTime::currentMSecsSinceEpoch() + 30000;
    while (QDateTime::currentMSecsSinceEpoch() < deadline && media.running()) {
        QCoro::Task<> sleeping = QCoro::sleepFor(std::chrono::milliseconds(100));
        co_await std::move(sleeping);
    }
    const std::optional<ShrinkEngine::Job> ran = firstJob();
    const QStringList beside =
        QDir(originals).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    // Skipped is the expected end here. The bytes must be unchanged and the folder must hold
    // exactly one entry; hidden names are counted, so a leftover temporary file fails it as well.
    check(QStringLiteral("library job never writes inside the library"),
          ran && ran->state.kind == ShrinkEngine::State::Kind::skipped && readOrEmpty(copy) == before &&
              QDir(originals).exists() && beside.size() == 1,
          [ran] { return ran ? jobState(ran->state) : QStringLiteral("nil"); });
    clearJobs(media);

    // 3. The Trash request and the delete wording.
    const TrashRequest request({TrashItem{copy, 10}, TrashItem{photo, 20}}, QStringLiteral("manual"));
    // Reduces the items to their paths, so each half of the request can be compared with a
    // one-entry list.
    const auto paths = [](const QList<TrashItem>& items) {
        QStringList out;
        for (const TrashItem& i : items) out.append(i.path);
        return out;
    };
    check(QStringLiteral("Trash request splits file manager files and Photos items"),
          paths(request.files()) == QStringList{photo} && paths(request.library()) == QStringList{copy});
    check(QStringLiteral("delete wording names Photos"),
          TrashLabel::text({copy}, true) == QStringLiteral("Delete from Photos…") &&
              TrashLabel::text({photo}, true) == QStringLiteral("Move to Trash…"));

    // 4. A camera RAW.
    const QString dng = folder + QStringLiteral("/corvane-%1.dng").arg(qint64(::getpid()));
    // The error text is kept outside the handler. Without the fixture a single failed check
    // replaces the thumbnail and preview checks.
    std::optional<QString> dngError;
    try {
        writeDNG(dng, 300, 200);
    } catch (const std::exception& e) {
        dngError = CoreError::describe(e);
    }
    if (dngError) {
        check(QStringLiteral("DNG fixture"), false, [&dngError] { return *dngError; });
    } else {
        // The longer side must be exactly 128, so 300x200 comes out about 128x85. A picture of one
        // colour fails too: it has the right size but shows nothing of the file.
        const std::optional<QImage> thumb = ThumbStore::imageIOThumbnail(dng, 128);
        const bool flat = thumb ? uniform(*thumb) : true;
        check(QStringLiteral("ImageIO thumbnail for a DNG"),
              thumb && std::max(thumb->width(), thumb->height()) == 128 && !flat, [&] {
                  if (!thumb) return QStringLiteral("nil");
                  return QStringLiteral("%1x%2 uniform=%3")
                      .arg(thumb->width())
                      .arg(thumb->height())
                      .arg(flat ? QStringLiteral("true") : QStringLiteral("false"));
              });
        QCoro::Task<std::optional<QImage>> previewTask = ThumbStore::shared().image(dng, 64);
        const std::optional<QImage> preview = co_await std::move(previewTask);
        // The request says 64 but at least 100 pixels of width are demanded, so a picture only 64
        // wide fails.
        check(QStringLiteral("DNG preview is a picture, not an icon"),
              preview && !preview->isNull() && preview->width() >= 100,
              [&] { return optionalSize(preview); });
    }

    QCoro::Task<void> previews = mediaPreviewTests(folder);
    co_await std::move(previews);

    // Removed only after the last await, so no check still needs these files.
    QFile::remove(dng);
    removeTree(libraryRoot);
}
