// What the shrink groups share: one file through an engine and the wait for it, ffprobe's bare
// values, the pixel comparison, the saved media settings, and the History of the run: finding
// the run's own edit batches (never the user's), undoing them, and clearing from the Trash the
// copies such an undo discards.
#include <unistd.h>
#include <vips/vips.h>

#include <QCoroTimer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <chrono>
#include <functional>

#include "CoreError.h"
#include "DisplayPath.h"
#include "Maintenance.h"
#include "MediaSettings.h"
#include "SelfTest.h"
#include "SelfTestText.h"
#include "Tools.h"
#include "Trash.h"
#include "TrashBatch.h"
#include "VipsBridge.h"

namespace {

using json = nlohmann::json;

// The added slash keeps siblings out: with folder "/t/run", "/t/run/a" passes, while "/t/run2/a"
// and "/t/run" itself do not. The test is purely textual, so both paths have to be spelled the
// same way.
bool below(const QString& path, const QString& folder) {
    return path.startsWith(folder + QLatin1Char('/'));
}

// The first page drawn as 8-bit sRGB RGBA with premultiplied alpha, rows packed; none when it
// does not decode.
std::optional<std::pair<QSize, QByteArray>> premultipliedPixels(const QString& path) {
    if (!VipsBridge::start()) return std::nullopt;
    // The first page of a loader that has pages; the loaders without refuse the option.
    const QByteArray file = QFile::encodeName(path);
    VipsImage* in = vips_image_new_from_file(file.constData(), "page", 0, nullptr);
    if (!in) {
        // The refused attempt leaves its message in libvips' error buffer, so it is cleared before
        // the plain retry.
        vips_error_clear();
        in = vips_image_new_from_file(file.constData(), nullptr);
    }
    // Opening mostly reads the header. A file with damaged pixels can pass here and fail only when
    // the pixels are written to memory below.
    if (!in) {
        vips_error_clear();
        return std::nullopt;
    }
    // Holds one reference to each image made here, released together at the end. `cur` only points
    // at the newest of them and owns nothing.
    std::vector<VipsImage*> owned{in};
    VipsImage* cur = in;
    // Each step takes the current image and, when it works, makes its output the current one.
    const auto step = [&owned, &cur](const std::function<int(VipsImage*, VipsImage**)>& op) {
        VipsImage* out = nullptr;
        // On failure `cur` stays as it was and nothing is added to `owned`, so the cleanup below
        // is right after a stop at any step.
        if (op(cur, &out) != 0 || !out) return false;
        owned.push_back(out);
        cur = out;
        return true;
    };
    bool ok = step([](VipsImage* i, VipsImage** o) {
        return vips_colourspace(i, o, VIPS_INTERPRETATION_sRGB, nullptr);
    });
    // The cast clips and does not rescale, so it has to follow the move to sRGB, where values are
    // on the 0 to 255 scale.
    if (ok && vips_image_get_format(cur) != VIPS_FORMAT_UCHAR)
        ok = step([](VipsImage* i, VipsImage** o) { return vips_cast_uchar(i, o, nullptr); });
    // An image without alpha gets a fully opaque one, so an RGB picture and its RGBA copy with
    // alpha 255 throughout compare equal.
    if (ok && vips_image_get_bands(cur) == 3)
        ok = step([](VipsImage* i, VipsImage** o) { return vips_bandjoin_const1(i, o, 255.0, nullptr); });
    // Premultiplying makes the hidden colour of fully transparent pixels zero, so two encoders
    // that store different colours there still agree. For example, red 200 at alpha 128 becomes
    // about 100. The result is floating point, hence the second cast; an image without exactly
    // four bands here yields no pixels.
    ok = ok && vips_image_get_bands(cur) == 4 &&
         step([](VipsImage* i, VipsImage** o) { return vips_premultiply(i, o, nullptr); }) &&
         step([](VipsImage* i, VipsImage** o) { return vips_cast_uchar(i, o, nullptr); });
    std::optional<std::pair<QSize, QByteArray>> result;
    if (ok) {
        size_t length = 0;
        // The steps above only build a pipeline; this call runs it. The buffer belongs to the
        // caller, so it is copied into the QByteArray first and then freed with g_free.
        void* bytes = vips_image_write_to_memory(cur, &length);
        if (bytes) {
            result.emplace(QSize(vips_image_get_width(cur), vips_image_get_height(cur)),
                           QByteArray(static_cast<const char*>(bytes), qsizetype(length)));
            g_free(bytes);
        }
    }
    // Runs on success and failure alike, after the pixels have been copied out.
    for (VipsImage* image : owned) g_object_unref(image);
    vips_error_clear();
    return result;
}

// The original path a ".trashinfo" file records; empty when it cannot be read.
QString trashInfoPath(const QString& info) {
    QFile file(info);
    if (!file.open(QIODevice::ReadOnly)) return QString();
    // Lines are split before decoding, so a line break in a file name, stored as %0A, does not cut
    // the path. "Path=/t/a%20b" gives "/t/a b"; the first such line wins.
    for (const QByteArray& line : file.readAll().split('\n'))
        if (line.startsWith("Path=")) return QString::fromUtf8(QByteArray::fromPercentEncoding(line.mid(5)));
    return QString();
}

}  // namespace

// The parent of the scenario's root: "/x/run/tree" gives "/x/run". newOwnBatch and purgeOwnTrash
// use it as the border between the run's files and the user's, so widening it would widen what
// they undo and delete.
QString SelfTest::Scenario::runFolder() const {
    return QFileInfo(root).path();
}

// The process id keeps two runs at the same time apart: prefix "shrink-" in process 4321 gives
// "shrink-4321" inside the run folder. Only the path is built; the folder is not created here.
QString SelfTest::Scenario::workFolder(const QString& prefix) const {
    return runFolder() + QLatin1Char('/') + prefix + QString::number(qint64(::getpid()));
}

// Reads the settings when constructed, so it has to be made before a check changes them. It keeps
// a reference to the settings object, which must outlive it.
SelfTest::SavedMedia::SavedMedia(MediaSettings& settings)
    : settings(settings), values(settings.values()), output(settings.output()), folder(settings.folder()) {}

// Each setting goes back through its own setter; output and folder come from their own fields, the
// rest from `values`. A setting missing from this list would keep what the checks gave it, so a
// check that touches a new one needs a line here too.
void SelfTest::SavedMedia::restore() const {
    MediaSettings& m = settings;
    const MediaSettings::Values& v = values;
    m.setImageFormat(v.imageFormat);
    m.setQuality(v.quality);
    m.setLossless(v.lossless);
    m.setMaxSide(v.maxSide);
    m.setOutput(output);
    m.setFolder(folder);
    m.setKeepMetadata(v.keepMetadata);
    m.setVideoFormat(v.videoFormat);
    m.setRate(v.rate);
    m.setVideoQuality(v.videoQuality);
    m.setBitrate(v.bitrate);
    m.setSpeed(v.speed);
    m.setAudio(v.audio);
    m.setMaxFPS(v.maxFPS);
    m.setMaxHeight(v.maxHeight);
    m.setAudioFormat(v.audioFormat);
    m.setAudioLossy(v.audioLossy);
}

// A missing file and an empty one both give 0, which is why callers that need a real file test for
// more than 0.
qint64 SelfTest::sizeOf(const QString& path) {
    const QFileInfo info(path);
    return info.exists() ? info.size() : 0;
}

bool SelfTest::takes(const ShrinkEngine& engine, const QString& path) {
    return ShrinkEngine::allowed(path) && engine.encoderIndex(path).has_value();
}

namespace {

// A stopped run ends within its jobs' next poll; this bounds the wait for it all the same.
constexpr double kStopWait = 120;

// Collects the paths of all jobs, whatever their state, into a separate set, so stopAndEmpty does
// not hand remove() a view of the list being changed.
QSet<QString> queued(const ShrinkEngine& engine) {
    QSet<QString> all;
    for (const ShrinkEngine::Job& j : engine.jobs()) all.insert(j.path);
    return all;
}

}  // namespace

QCoro::Task<bool> SelfTest::stopAndEmpty(ShrinkEngine& engine) {
    // stop() is followed by a wait until the engine reports that it no longer runs. If that takes
    // longer than the limit, the result is false and the queue is left as it is.
    if (engine.running()) {
        engine.stop();
        QCoro::Task<bool> stopping = waitFor(kStopWait, [&engine] { return !engine.running(); });
        if (!co_await std::move(stopping)) co_return false;
    }
    // Jobs are dropped only once the engine is idle. The answer comes from the queue itself, so a
    // job that remove() leaves behind makes it false.
    engine.remove(queued(engine));
    co_return engine.jobs().isEmpty();
}

QCoro::Task<SelfTest::EndState> SelfTest::shrinkOne(Scenario&, ShrinkEngine& engine, QString path,
                                                    std::function<void()> configure, double timeout) {
    // Each check judges its own job alone: what is left of an earlier one is stopped and dropped.
    QCoro::Task<bool> emptying = stopAndEmpty(engine);
    if (!co_await std::move(emptying)) co_return std::nullopt;
    // Settings change only after the earlier run has ended, so they cannot affect its jobs, and
    // before add() and start(), so the new job runs under them.
    if (configure) configure();
    engine.add({TrashItem{path, sizeOf(path)}});
    engine.start();
    QCoro::Task<bool> waiting = waitFor(timeout, [&engine] { return !engine.running(); });
    const bool ended = co_await std::move(waiting);
    // The state is copied out now because the next stopAndEmpty drops the job. It stays empty if
    // the queue holds no job with this path.
    std::optional<ShrinkEngine::State> state;
    for (const ShrinkEngine::Job& j : engine.jobs())
        if (j.path == path) state = j.state;
    if (!ended) {
        // Timed out: its run is stopped and emptied before the next check starts.
        QCoro::Task<bool> stopping = stopAndEmpty(engine);
        co_await std::move(stopping);
        co_return std::nullopt;
    }
    co_return state;
}

// Turns an exception into a value: either `path` or `error` is filled in. On success the encoded
// file is the caller's to remove, as the checks do once they have measured it.
QCoro::Task<SelfTest::Preview> SelfTest::preview(ShrinkEngine& engine, QString path, double clip) {
    Preview result;
    try {
        QCoro::Task<QString> encoding = engine.preview(path, clip);
        QString out = co_await std::move(encoding);
        result.path = std::move(out);
    } catch (const std::exception& e) {
        result.error = CoreError::describe(e);
    }
    co_return result;
}

// Encodes the same clip at both qualities and passes only if the low one is under half the high
// one: 400 KB against 1000 KB passes, 600 KB does not. A failed encode adds no size, so the list
// is shorter than two and the check fails. The quality is left at `high` for the caller to reset.
QCoro::Task<void> SelfTest::qualityPair(QString name, ShrinkEngine& engine, QString path, double clip,
                                        std::function<void(double)> setQuality, double low, double high) {
    QList<qint64> sizes;
    const double qualities[] = {low, high};
    for (const double quality : qualities) {
        setQuality(quality);
        QCoro::Task<Preview> encoding = preview(engine, path, clip);
        const Preview out = co_await std::move(encoding);
        if (!out.path) continue;
        sizes.append(sizeOf(*out.path));
        QFile::remove(*out.path);
    }
    check(name, sizes.size() == 2 && sizes[0] > 0 && sizes[0] < sizes[1] / 2,
          [&sizes] { return SelfTestText::list(sizes); });
}

// Gives the text shown with a check: "nil" without a state, the output and size for a finished
// job, the reason for a skipped or failed one, and the bare state name otherwise.
QString SelfTest::describeEnd(const EndState& state) {
    if (!state) return QStringLiteral("nil");
    using K = ShrinkEngine::State::Kind;
    QString text = ShrinkEngine::State::name(state->kind);
    if (state->kind == K::done)
        text += QStringLiteral("(output: ") + SelfTestText::quoted(state->output) +
                QStringLiteral(", size: ") + QString::number(state->size) + QLatin1Char(')');
    else if (state->kind == K::skipped || state->kind == K::failed)
        text += QStringLiteral("(reason: ") + SelfTestText::quoted(state->reason) + QLatin1Char(')');
    return SelfTestText::optional(text);
}

QString SelfTest::probe(const QString& ffprobe, const QString& file, const QString& entries,
                        const std::optional<QString>& stream) {
    // Only the file protocol is allowed, and the "file:" prefix below makes a name with a colon
    // read as a path and not as a protocol.
    QStringList args{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-protocol_whitelist"),
                     QStringLiteral("file")};
    if (stream) args << QStringLiteral("-select_streams") << *stream;
    // This output form drops section wrappers and keys, leaving one bare value per line; the audio
    // copy check splits on those lines. An exception from the tool becomes an empty string, the
    // same as no output.
    args << QStringLiteral("-show_entries") << entries << QStringLiteral("-of")
         << QStringLiteral("default=nw=1:nk=1") << QStringLiteral("file:") + file;
    try {
        return QString::fromUtf8(Tools::output(ffprobe, args)).trimmed();
    } catch (const std::exception&) {
        return QString();
    }
}

// The list ends with the source as an input, so callers append further inputs first, then output
// options, and the output path last. An existing output is overwritten without a question, and
// ffmpeg does not read standard input.
QStringList SelfTest::lavfiInput(const QString& source) {
    return {QStringLiteral("-nostdin"), QStringLiteral("-loglevel"),
            QStringLiteral("error"),    QStringLiteral("-y"),
            QStringLiteral("-f"),       QStringLiteral("lavfi"),
            QStringLiteral("-i"),       source};
}

// Sizes are compared as well as bytes, since a 2 x 8 and a 4 x 4 image hold equally many bytes. A
// file that does not decode equals nothing, not even another such file.
bool SelfTest::samePixels(const QString& a, const QString& b) {
    const auto first = premultipliedPixels(a);
    if (!first) return false;
    const auto second = premultipliedPixels(b);
    return second && first->first == second->first && first->second == second->second;
}

// A failed request gives an empty list, the same as a history without edits; editItems does
// likewise.
QCoro::Task<QList<EditBatch>> SelfTest::editBatches(Core& core) {
    json request = {{"op", "edit_batches"}};
    QCoro::Task<std::optional<QList<EditBatch>>> asked = ask<QList<EditBatch>>(core, std::move(request));
    const std::optional<QList<EditBatch>> batches = co_await std::move(asked);
    co_return batches.value_or(QList<EditBatch>());
}

QCoro::Task<QList<EditItem>> SelfTest::editItems(Core& core, QString batch) {
    json request = {{"op", "edit_items"}, {"batch", batch.toStdString()}};
    QCoro::Task<std::optional<QList<EditItem>>> asked = ask<QList<EditItem>>(core, std::move(request));
    const std::optional<QList<EditItem>> items = co_await std::move(asked);
    co_return items.value_or(QList<EditItem>());
}

QStringList SelfTest::idsOf(const QList<EditBatch>& batches) {
    QStringList ids;
    for (const EditBatch& b : batches) ids.append(b.batch);
    return ids;
}

QCoro::Task<std::optional<EditBatch>> SelfTest::newOwnBatch(Scenario& s, QStringList known,
                                                            std::optional<QString> action) {
    QCoro::Task<QList<EditBatch>> listing = editBatches(s.core);
    const QList<EditBatch> batches = co_await std::move(listing);
    const QString folder = s.runFolder();
    for (const EditBatch& b : batches) {
        // The cheap tests come first, so items are requested only for batches that could match.
        if (known.contains(b.batch) || (action && b.action != *action)) continue;
        QCoro::Task<QList<EditItem>> reading = editItems(s.core, b.batch);
        const QList<EditItem> items = co_await std::move(reading);
        // The empty test is needed because all_of is true for an empty list. One item outside the
        // run folder rules out the whole batch, so a batch that mixes in a user's file is left
        // alone.
        if (!items.isEmpty() && std::all_of(items.cbegin(), items.cend(), [&folder](const EditItem& i) {
                return below(i.original, folder);
            }))
            co_return b;
    }
    co_return std::nullopt;
}

QCoro::Task<void> SelfTest::undoEdits(Scenario& s, QList<EditItem> items) {
    ShrinkEngine* media = &s.parts.shrinkMedia;
    ShrinkEngine::UndoLinks links{ShrinkEngine::reportsTo(&s.parts.notices, &s.parts.revision)};
    links.core = &s.parts.core;
    links.trash = media->trash();
    links.photos = media->photos();
    links.activity = &s.parts.activity;
    // Does nothing, so an undo during the checks opens no file or page on the desktop.
    links.openURL = [](const QUrl&) {};
    links.displayPath = [](const QString& path) { return displayPath(path); };
    if (!links.trash) co_return;
    QCoro::Task<void> undoing = ShrinkEngine::undo(std::move(items), std::move(links));
    co_await std::move(undoing);
}

QCoro::Task<void> SelfTest::undoOwnBatches(Scenario& s, QStringList known) {
    // One batch at a time, each found afresh: an undo adds no edit batch of its own.
    for (;;) {
        QCoro::Task<std::optional<EditBatch>> finding = newOwnBatch(s, known);
        const std::optional<EditBatch> batch = co_await std::move(finding);
        if (!batch) co_return;
        // Marked as known before anything else, even if already undone or if its undo fails. Each
        // round thus removes one candidate from newOwnBatch's search, and that is what ends the
        // loop. The list is this coroutine's own copy.
        known.append(batch->batch);
        if (batch->undone) continue;
        QCoro::Task<QList<EditItem>> reading = editItems(s.core, batch->batch);
        QList<EditItem> items = co_await std::move(reading);
        QCoro::Task<void> undoing = undoEdits(s, std::move(items));
        co_await std::move(undoing);
    }
}

QCoro::Task<void> SelfTest::purgeOwnTrash(Scenario& s, QStringList known) {
    QCoro::Task<QStringList> listing = batchIds(s.core);
    const QStringList batches = co_await std::move(listing);
    const QString folder = s.runFolder();
    for (const QString& batch : batches) {
        if (known.contains(batch)) continue;
        json request = {{"op", "trash_items"}, {"batch", batch.toStdString()}};
        QCoro::Task<std::optional<QList<TrashLogItem>>> asked =
            ask<QList<TrashLogItem>>(s.core, std::move(request));
        const std::optional<QList<TrashLogItem>> logged = co_await std::move(asked);
        const QList<TrashLogItem> items = logged.value_or(QList<TrashLogItem>());
        // The same whole-batch rule as in newOwnBatch, and stricter in its effect: what passes is
        // deleted for good, so an empty log or one foreign item skips the batch.
        if (items.isEmpty() || !std::all_of(items.cbegin(), items.cend(), [&folder](const TrashLogItem& i) {
                return below(i.original, folder);
            }))
            continue;
        for (const TrashLogItem& item : items) {
            // Only an item directly in a trash's "files" folder, with its ".trashinfo".
            if (!item.trashed) continue;
            const std::optional<QString> trash = FreedesktopTrash::trashFolderOf(*item.trashed);
            if (!trash) continue;
            // And only while its record still names the run's file: a put-back item's name
            // may since have gone to another.
            const QString info = *trash + QStringLiteral("/info/") + QFileInfo(*item.trashed).fileName() +
                                 QStringLiteral(".trashinfo");
            // An unreadable record gives an empty path, which matches no original below the run
            // folder, so that item stays.
            if (trashInfoPath(info) != item.original) continue;
            // The item goes first and its record last, because the record is what ties the item to
            // this run.
            Maintenance::removeForGood(*item.trashed);
            QFile::remove(info);
        }
    }
}
