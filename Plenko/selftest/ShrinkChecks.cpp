// The shrink phase: the fixture photo through every photo format this machine writes, the
// lifetime savings of a shrink to a folder and of one that replaces its original, the History
// record and its undo; then the HDR, video, photo, metadata, audio and document groups. The
// run undoes only the edit batches it made itself, puts the media settings back and leaves
// nothing of its own in the Trash.
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>

#include "IndexRevision.h"
#include "MediaSettings.h"
#include "SavingsSummary.h"
#include "SelfTest.h"
#include "SelfTestText.h"
#include "Tools.h"

namespace {

using Format = MediaSettings::ImageFormat;
using Kind = ShrinkEngine::State::Kind;

// Modification time in seconds since 1970 with its fraction; `missing` when unreadable.
double modified(const QString& path, double missing) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return missing;
    // Whole seconds plus nanoseconds as a fraction: 1700000000 s and 250000000 ns give
    // 1700000000.25. A double cannot hold every nanosecond at this size, but the caller only asks
    // for agreement within one second.
    return double(st.st_mtim.tv_sec) + double(st.st_mtim.tv_nsec) / 1e9;
}

// The member pointer picks the field, so one function serves all the savings details; -1 marks a
// summary that could not be had.
QString number(const std::optional<SavingsSummary>& s, qint64 SavingsSummary::*field) {
    return QString::number(s ? (*s).*field : -1);
}

}  // namespace

// Works through savings summaries s1 to s5, each read between two steps, so that every check
// compares the state just before a step with the state just after it. The media settings and the
// Trash's batch ids are noted at the start and used at the end to put things back.
QCoro::Task<void> SelfTest::shrinkChecks(Scenario& s) {
    IndexRevision& revision = s.parts.revision;
    Core& core = s.core;
    MediaSettings& media = s.parts.mediaSettings;
    ShrinkEngine& engine = s.parts.shrinkMedia;
    // Must be made before the first setter runs, as the loop below overwrites format, output,
    // folder, quality and the lossless flag.
    const SavedMedia saved(media);
    const QString dir = s.workFolder(QStringLiteral("corvane-cmp-"));
    QDir().mkpath(dir);
    const QString photo = s.p(QStringLiteral("Photos/p1.jpg"));
    // The yardstick for each size comparison below, including the replace run, whose source is a
    // copy of this photo.
    const qint64 photoSize = sizeOf(photo);
    // The Trash before the phase: what the run's undos discard there is removed at its end.
    QCoro::Task<QStringList> trashTask = batchIds(core);
    const QStringList trashBefore = co_await std::move(trashTask);

    QCoro::Task<std::optional<SavingsSummary>> s1Task = SavingsSummary::load(core);
    const std::optional<SavingsSummary> s1 = co_await std::move(s1Task);
    // Named arrays, not braced lists: no temporary lives across a suspension.
    const Format formats[] = {Format::jxl, Format::avif, Format::heic, Format::webp, Format::jpeg};
    for (const Format format : formats) {
        // JPEG XL and WebP depend on outside programs; where one is missing its format is skipped
        // without recording a check. The other three are tried regardless.
        if (format == Format::jxl && !Tools::find(QStringLiteral("cjxl"))) continue;
        if (format == Format::webp && !Tools::find(QStringLiteral("cwebp"))) continue;
        // The settings are changed in the callback handed to shrinkOne. Each pass sets all five,
        // so the lossless flag turned on for JPEG XL is off again for the next format.
        QCoro::Task<EndState> running = shrinkOne(
            s, engine, photo,
            [&media, format, dir] {
                media.setImageFormat(format);
                media.setLossless(format == Format::jxl);
                media.setOutput(ShrinkOutput::folder);
                media.setFolder(dir);
                media.setQuality(0.7);
            },
            60);
        const EndState end = co_await std::move(running);
        const QString ext = MediaSettings::ext(format);
        const bool done = end && end->kind == Kind::done;
        // The original must still exist, because output goes to a folder. The two fallback times
        // differ on purpose: if neither file could be read, 0 and -9 lie 9 seconds apart and the
        // check fails instead of passing on equal defaults.
        check(QStringLiteral("Compress photo → ") + MediaSettings::label(format),
              done && end->output.endsWith(QLatin1Char('.') + ext) && end->size < photoSize &&
                  QFileInfo::exists(photo) && std::fabs(modified(end->output, 0) - modified(photo, -9)) < 1,
              [end] { return describeEnd(end); });
        // The round trip is for JPEG XL only, and needs a finished output to decode and the
        // decoder installed.
        if (format != Format::jxl || !done) continue;
        const std::optional<QString> djxl = Tools::find(QStringLiteral("djxl"));
        if (!djxl) continue;
        const QString rebuilt = dir + QStringLiteral("/roundtrip.jpg");
        // A decoder failure needs no handling of its own: without a rebuilt file the open below
        // fails and the check with it.
        try {
            Tools::run(*djxl, {QStringLiteral("--quiet"), end->output, rebuilt});
        } catch (const std::exception&) {
        }
        QFile a(rebuilt);
        QFile b(photo);
        // Compared byte for byte, not by pixels, since the lossless form has to give back the very
        // same file.
        const bool same =
            a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly) && a.readAll() == b.readAll();
        check(QStringLiteral("JPEG XL restores the exact original JPEG"), same);
    }

    QCoro::Task<std::optional<SavingsSummary>> s2Task = SavingsSummary::load(core);
    const std::optional<SavingsSummary> s2 = co_await std::move(s2Task);
    // Covers all formats of the loop at once: the originals are still there, so neither the media
    // figure nor the total may move between s1 and s2.
    check(QStringLiteral("savings: shrink to a folder isn't counted as saved"),
          s1 && s2 && s2->shrunkMedia == s1->shrunkMedia && s2->total == s1->total, [&] {
              return QStringLiteral("media ") + number(s1, &SavingsSummary::shrunkMedia) +
                     QStringLiteral(" → ") + number(s2, &SavingsSummary::shrunkMedia);
          });

    QCoro::Task<QList<EditBatch>> listing = editBatches(core);
    const QList<EditBatch> batches = co_await std::move(listing);
    check(
        QStringLiteral("Compressions logged in History"),
        std::any_of(batches.cbegin(), batches.cend(),
                    [](const EditBatch& b) { return b.action == QLatin1String("compress") && b.count > 0; }),
        [&batches] { return QString::number(batches.size()) + QStringLiteral(" batches"); });

    // The replace run: only a batch that is new since now and lies in the run folder is its.
    const QString source = dir + QStringLiteral("/replace-me.jpg");
    const QString result = dir + QStringLiteral("/replace-me.heic");
    // A copy is replaced, so the fixture photo stays in place for the groups that follow.
    QFile::copy(photo, source);
    // The ids are taken after the loop's shrinks were logged and before the replace run, so those
    // earlier batches do not count as new when newOwnBatch looks for this one.
    const QStringList known = idsOf(batches);
    QCoro::Task<std::optional<SavingsSummary>> s3Task = SavingsSummary::load(core);
    // The baseline for two checks: the replace run must raise the media figure above it, and the
    // undo must bring it back.
    const std::optional<SavingsSummary> s3 = co_await std::move(s3Task);
    const qint64 revisionBefore = revision.value();
    // Only format and output change here; quality and the lossless flag stay as the last pass of
    // the loop set them.
    QCoro::Task<EndState> replacing = shrinkOne(
        s, engine, source,
        [&media] {
            media.setImageFormat(Format::heic);
            media.setOutput(ShrinkOutput::replace);
        },
        60);
    const EndState replaced = co_await std::move(replacing);
    QCoro::Task<std::optional<SavingsSummary>> s4Task = SavingsSummary::load(core);
    const std::optional<SavingsSummary> s4 = co_await std::move(s4Task);
    const bool replaceDone = replaced && replaced->kind == Kind::done;
    // The original's size less the result's: 500000 bytes shrunk to 200000 save 300000. A run that
    // did not finish gives -1, which the check's lower bound of 1 turns down.
    const qint64 savedBytes = replaceDone ? photoSize - replaced->size : -1;
    // The media figure must grow by exactly the saved bytes while removed stays put, although the
    // original went to the Trash. The revision must have risen too.
    check(QStringLiteral("savings: shrink with replace adds to Media shrunk, not to Removed"),
          replaceDone && savedBytes >= 1 && s3 && s4 && s4->shrunkMedia - s3->shrunkMedia == savedBytes &&
              s4->removed == s3->removed && revision.value() > revisionBefore,
          [&] {
              return QStringLiteral("media ") + number(s3, &SavingsSummary::shrunkMedia) +
                     QStringLiteral(" → ") + number(s4, &SavingsSummary::shrunkMedia) +
                     QStringLiteral(" (expected +") + QString::number(savedBytes) +
                     QStringLiteral("), removed ") + number(s3, &SavingsSummary::removed) +
                     QStringLiteral(" → ") + number(s4, &SavingsSummary::removed);
          });
    // The result keeps the source's base name and takes the new format's extension, so the two
    // paths differ and can be tested separately.
    check(QStringLiteral("Replace mode: original to Trash, compressed file in its place"),
          !QFileInfo::exists(source) && QFileInfo::exists(result));

    QCoro::Task<std::optional<EditBatch>> finding = newOwnBatch(s, known);
    const std::optional<EditBatch> batch = co_await std::move(finding);
    if (!batch) {
        // Without the run's own record nothing is undone: the newest batch may be the user's.
        check(QStringLiteral("History knows where the original went"), false,
              [] { return QStringLiteral("no new edit batch of the run in History"); });
    } else {
        QCoro::Task<QList<EditItem>> reading = editItems(core, batch->batch);
        const QList<EditItem> items = co_await std::move(reading);
        // isEmpty is tested first because first() needs a non-empty list.
        check(QStringLiteral("History knows where the original went"),
              !items.isEmpty() && items.first().trashed && items.first().originalNow());
        QCoro::Task<void> undoing = undoEdits(s, items);
        co_await std::move(undoing);
        // The items are read again, since the list from before the undo still carries the old
        // undone flag.
        QCoro::Task<QList<EditItem>> rereading = editItems(core, batch->batch);
        const QList<EditItem> after = co_await std::move(rereading);
        check(QStringLiteral("Undo restores the original and removes the copy"),
              QFileInfo::exists(source) && !QFileInfo::exists(result) && !after.isEmpty() &&
                  after.first().undone);
        QCoro::Task<std::optional<SavingsSummary>> s5Task = SavingsSummary::load(core);
        const std::optional<SavingsSummary> s5 = co_await std::move(s5Task);
        // Two absent summaries count as equal; one absent and one present do not. The comparison
        // is with s3, taken before the replace run, so the figures must return exactly to that
        // point.
        check(QStringLiteral("savings: shrink undo goes back"),
              (!s5 && !s3) || (s5 && s3 && s5->shrunkMedia == s3->shrunkMedia && s5->removed == s3->removed &&
                               s5->total == s3->total),
              [&] {
                  return QStringLiteral("media ") + number(s5, &SavingsSummary::shrunkMedia) +
                         QStringLiteral(" vs ") + number(s3, &SavingsSummary::shrunkMedia) +
                         QStringLiteral(", removed ") + number(s5, &SavingsSummary::removed) +
                         QStringLiteral(" vs ") + number(s3, &SavingsSummary::removed);
              });
    }

    // Without ffmpeg the HDR and video groups are left out and no check is recorded for them; the
    // groups after them run either way.
    if (const std::optional<QString> ffmpeg = Tools::find(QStringLiteral("ffmpeg"))) {
        QCoro::Task<void> hdr = hdrChecks(s, *ffmpeg, dir);
        co_await std::move(hdr);
        QCoro::Task<void> video = videoOptionTests(s, *ffmpeg, dir);
        co_await std::move(video);
    }
    QCoro::Task<void> photos = photoOptionTests(s, photo, dir);
    co_await std::move(photos);
    QCoro::Task<void> metadata = metadataTests(s, dir);
    co_await std::move(metadata);
    QCoro::Task<void> audio = audioTests(s);
    co_await std::move(audio);
    QCoro::Task<void> docs = docTests(s);
    co_await std::move(docs);

    // The tidying waits until the last group has finished, because the groups use the same media
    // settings and some of them work in dir.
    engine.clearFinished();
    saved.restore();
    // Gets the batch ids from the start of the phase, so what was in the Trash before can be told
    // from what the run added.
    QCoro::Task<void> purging = purgeOwnTrash(s, trashBefore);
    co_await std::move(purging);
    removeTree(dir);
}
