// ShrinkEngine::process: shrinking one job, deciding whether the result is worth keeping and
// putting it in place without ever losing the original.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QUuid>
#include <nlohmann/json.hpp>

#include "AccessTime.h"
#include "Blocking.h"
#include "FileMeta.h"
#include "FileMove.h"
#include "Fmt.h"
#include "OwnIndex.h"
#include "PhotosLibrary.h"
#include "ShrinkEngine.h"
#include "ShrinkFiles.h"
#include "ShrinkJournal.h"
#include "Trash.h"

namespace {

using ShrinkFiles::existsAt;
using ShrinkFiles::syncPath;

using State = ShrinkEngine::State;
using Outcome = ShrinkEngine::Outcome;

// A result is kept only when it is at most this share of the original.
constexpr double kKeepShare = 0.95;

using Step = ShrinkJournal::Step;

QMutex g_hookLock;
std::function<void(const QString&)> g_beforePlacing;  // guarded by g_hookLock
std::function<void(Step)> g_afterStep;                // guarded by g_hookLock

void stepReached(Step step) {
    QMutexLocker l(&g_hookLock);
    if (g_afterStep) g_afterStep(step);
}

const QString kChanged = QStringLiteral("Changed while it was being compressed: left as it is");
const QString kHardLinked = QStringLiteral("Hard-linked file: left as it is");
const QString kSymbolicLink = QStringLiteral("Symbolic link: left as it is (shrink the file it points to)");

// What tells the file that was read from another one, or from itself after an edit. The change
// time is left out: reading a file puts its access time back, which sets the change time.
struct Identity {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    struct timespec modified {};
    nlink_t links = 0;
    mode_t mode = 0;

    bool same(const Identity& o) const {
        return dev == o.dev && ino == o.ino && size == o.size && modified.tv_sec == o.modified.tv_sec &&
               modified.tv_nsec == o.modified.tv_nsec;
    }
};

// The identity of the file at `path`, not following a link; none when it cannot be read.
std::optional<Identity> identityOf(const QString& path) {
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return std::nullopt;
    return Identity{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_nlink, st.st_mode};
}

bool unchanged(const QString& path, const std::optional<Identity>& read) {
    const std::optional<Identity> now = identityOf(path);
    return read && now && now->same(*read);
}

QString newID() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

// The space the file takes on disk (512-byte blocks), not following a link; none when unreadable.
std::optional<qint64> allocated(const QString& path) {
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return std::nullopt;
    return qint64(st.st_blocks) * 512;
}

std::optional<qint64> length(const QString& path) {
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return std::nullopt;
    return qint64(st.st_size);
}

QString extensionOf(const QString& path) {
    const QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot <= 0 ? QString() : name.mid(dot + 1);
}

using Placed = ShrinkEngine::Outcome;

// Off the GUI thread: everything after the encoder has written `produced` (see process()).
// Each step that moves a file is written down first (ShrinkJournal), so that a run killed at
// any point is settled by the next start.
Placed keepOrDrop(const ShrinkEngine::Job& job, const ShrinkEncoder& encoder, const QString& produced,
                  const QString& tempOutput, const QString& ext, ShrinkOptions options, Trash& trash,
                  const std::optional<Identity>& read) {
    const QString original = job.path;
    const bool inPlace = encoder.inPlace();
    const qint64 originalSize = inPlace ? allocated(original).value_or(0) : job.size;
    const std::optional<qint64> resultSize = inPlace ? allocated(produced) : length(produced);
    if (!resultSize || *resultSize < 1)
        return Outcome::of(State::failed(QStringLiteral("Encoder produced no output")));
    if (double(*resultSize) > kKeepShare * double(originalSize)) {
        const QString size = Fmt::bytes(*resultSize);
        return Outcome::of(State::skipped(
            inPlace ? QStringLiteral("Already compact on disk (") + size + QStringLiteral(" compressed)")
                    : QStringLiteral("Already compact (") + size + QStringLiteral(" re-encoded)")));
    }
    // A file edited while it was encoded: the result holds what it was, not what it is.
    if (!unchanged(original, read)) return Outcome::of(State::skipped(kChanged));

    const std::optional<QString> note = encoder.note(original, produced);
    // Times and mode before the original can move; the attributes go on once the result is in
    // place.
    FileMeta::copyDates(original, produced);
    FileMeta::copyMode(original, produced);
    const FileMeta meta = FileMeta::read(original);

    const ShrinkOptions asRun = options;
    if (inPlace) options.output = ShrinkOutput::replace;
    const QString final = inPlace
                              ? original
                              : ShrinkEngine::destination(
                                    original, produced == tempOutput ? ext : extensionOf(produced), options);
    const bool replacing = options.output == ShrinkOutput::replace;

    // The result first goes under a hidden name beside its final place and is made durable
    // there, so that the original is never in the Trash while its replacement could still be
    // lost.
    const QString folder = FileMove::parentOf(final);
    ShrinkJournal::Intent intent;
    intent.id = newID();
    intent.original = original;
    intent.staged = folder + QStringLiteral("/.corvane-") + intent.id +
                    (ext.isEmpty() ? QString() : QLatin1Char('.') + ext);
    intent.final = final;
    intent.replacing = replacing;
    intent.size = job.size;
    intent.started = double(QDateTime::currentMSecsSinceEpoch()) / 1000;
    intent.history = ShrinkEngine::historyItem(encoder, original, final, inPlace ? originalSize : job.size,
                                               *resultSize, asRun);
    const QString& staged = intent.staged;
    const auto abandon = [&intent](const QString& why) {
        if (existsAt(intent.staged)) QFile::remove(intent.staged);
        ShrinkJournal::forget(intent.id);
        return Outcome::of(State::failed(why));
    };
    if (!ShrinkJournal::write(intent))
        return Outcome::of(State::failed(QStringLiteral("The record of the replace can't be written")));
    stepReached(Step::staging);
    if (const std::optional<QString> error = FileMove::withoutReplacing(produced, staged))
        return abandon(*error);
    syncPath(staged, false);
    // Before an original goes, its result must be in the folder under the hidden name. A result
    // placed beside it needs no sync of the folder here: the one after the final name is given
    // makes both names last, and a crash before it leaves the original untouched.
    if (replacing) syncPath(folder, true);

    std::optional<ShrinkEngine::TrashEntry> entry;
    if (replacing) {
        // Checked again just before the original goes: an edit during the move above counts too.
        if (!unchanged(original, read)) {
            Outcome skipped = abandon(QString());
            skipped.state = State::skipped(kChanged);
            return skipped;
        }
        intent.step = Step::trashing;
        if (!ShrinkJournal::write(intent))
            return abandon(QStringLiteral("The record of the replace can't be written"));
        stepReached(Step::trashing);
        const Trash::Moved moved = trash.moveToTrash(original);
        if (moved.error) return abandon(*moved.error);
        entry = ShrinkEngine::TrashEntry{original, moved.location, job.size};
        intent.trashed = moved.location;
    }
    // Should this record fail, the one before still settles a killed run.
    intent.step = Step::placing;
    ShrinkJournal::write(intent);
    stepReached(Step::placing);
    {
        QMutexLocker l(&g_hookLock);
        if (g_beforePlacing) g_beforePlacing(final);
    }
    if (const std::optional<QString> error = FileMove::withoutReplacing(staged, final)) {
        // The original comes back; only then is the staged result dropped.
        if (entry && !entry->trashed.isEmpty()) trash.putBack(entry->trashed, original);
        return abandon(*error);
    }
    syncPath(folder, true);
    meta.apply(final, options.keepMetadata);
    intent.step = Step::placed;
    ShrinkJournal::write(intent);
    stepReached(Step::placed);
    Outcome done = Outcome::of(State::done(final, *resultSize));
    done.trash = entry;
    if (inPlace) done.before = originalSize;
    done.note = note;
    done.intent = intent.id;
    return done;
}

Outcome failure(const std::exception& error, const StopFlag& stop) {
    if (const auto* skip = dynamic_cast<const ShrinkSkip*>(&error))
        return Outcome::of(State::skipped(skip->message()));
    if (stop.value()) return Outcome::of(State::skipped(QStringLiteral("Stopped")));
    return Outcome::of(State::failed(CoreError::describe(error)));
}

void removeLeftovers(const QString& produced, const QString& tempOutput) {
    if (produced != tempOutput && !produced.isEmpty() && existsAt(produced)) QFile::remove(produced);
    if (existsAt(tempOutput)) QFile::remove(tempOutput);
}

}  // namespace

void ShrinkEngine::setBeforePlacingHook(std::function<void(const QString&)> hook) {
    QMutexLocker l(&g_hookLock);
    g_beforePlacing = std::move(hook);
}

void ShrinkEngine::setStepHook(std::function<void(ShrinkJournal::Step)> hook) {
    QMutexLocker l(&g_hookLock);
    g_afterStep = std::move(hook);
}

QString ShrinkEngine::destination(const QString& original, const QString& ext, const ShrinkOptions& options) {
    const QString folder =
        options.output == ShrinkOutput::folder && options.folder && !options.folder->isEmpty()
            ? QDir::cleanPath(*options.folder)
            : FileMove::parentOf(original);
    const auto in = [&folder](const QString& name) {
        return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
    };
    QString base = QFileInfo(original).fileName();
    for (int round = 0; round < 2; ++round) {
        const qsizetype dot = base.lastIndexOf(QLatin1Char('.'));
        if (dot <= 0) break;
        // logs.tar.gz gives logs: a ".tar" before the last extension goes too.
        if (round == 1 && base.mid(dot + 1).compare(QLatin1String("tar"), Qt::CaseInsensitive) != 0) break;
        base = base.left(dot);
    }
    const QString plain = in(base + QLatin1Char('.') + ext);
    if (options.output != ShrinkOutput::beside) {
        if (!existsAt(plain)) return plain;
        // The original goes to the Trash before the result is moved in.
        if (options.output == ShrinkOutput::replace && plain == original) return plain;
    }
    for (qint64 n = 1;; ++n) {
        const QString numbered =
            in(base +
               (n == 1 ? QStringLiteral(" (compressed).")
                       : QStringLiteral(" (compressed ") + QString::number(n) + QStringLiteral(").")) +
               ext);
        if (!existsAt(numbered)) return numbered;
    }
}

PhotosEncoding ShrinkEngine::photosEncoding(const ShrinkEncoder* encoder, const ShrinkOptions& options,
                                            std::shared_ptr<StopFlag> stop) {
    PhotosEncoding out;
    const ShrinkOptions forPhotos = options.forPhotos();
    out.extension = [encoder, forPhotos](const QString& exported) {
        return encoder->outputExtension(exported, forPhotos);
    };
    out.encode = [encoder, forPhotos, stop](QString exported, QString to) {
        return encoder->encode(std::move(exported), std::move(to), forPhotos, stop);
    };
    out.convertRaw = options.media.photosConvertRaw;
    out.download = options.media.photosDownload;
    return out;
}

QCoro::Task<std::optional<ShrinkEngine::Outcome>> ShrinkEngine::process(Job job, const ShrinkEncoder* encoder,
                                                                        ShrinkOptions options,
                                                                        std::shared_ptr<StopFlag> stop,
                                                                        Trash* trash, PhotosLibrary* photos) {
    if (stop->value()) co_return std::nullopt;
    if (job.localID) {
        QCoro::Task<PhotosShrinkResult> shrinking =
            photos->shrink(job.path, job.size, photosEncoding(encoder, options, stop), stop);
        const PhotosShrinkResult result = co_await std::move(shrinking);
        Outcome out = Outcome::of(result.state);
        if (result.record) out.photo = PhotoOriginal{result.record->photoOriginal, result.record->original};
        co_return out;
    }

    // The file as it is read now; the result replaces nothing else. Another name of the same
    // file would keep the old bytes, and nothing would be freed; a link's result would take the
    // link's place while the file it points to stays.
    const std::optional<Identity> read = identityOf(job.path);
    if (read && S_ISLNK(read->mode)) co_return Outcome::of(State::skipped(kSymbolicLink));
    if (read && S_ISREG(read->mode) && read->links > 1) co_return Outcome::of(State::skipped(kHardLinked));
    // Plenko's own index is never shrunk: its original could not go to the Trash either.
    QCoro::Task<std::optional<QString>> looking =
        Blocking::run([path = job.path] { return OwnIndex::refusal(path); });
    if (const std::optional<QString> refused = co_await std::move(looking))
        co_return Outcome::of(State::skipped(*refused));

    const QString ext = encoder->outputExtension(job.path, options);
    const std::optional<QString> temp = ShrinkJournal::runFolder();
    if (!temp)
        co_return Outcome::of(State::failed(QStringLiteral("No private temporary folder can be made")));
    const QString tempOutput =
        *temp + QStringLiteral("/corvane-") + newID() + (ext.isEmpty() ? QString() : QLatin1Char('.') + ext);

    QString produced;
    std::optional<Outcome> failed;
    try {
        // The encoders and their tools read the original by name.
        const AccessTime::Keeper kept(job.path);
        QCoro::Task<QString> encoding = encoder->encode(job.path, tempOutput, options, stop);
        produced = co_await std::move(encoding);
    } catch (const std::exception& e) {
        failed = failure(e, *stop);
    }
    if (failed) {
        removeLeftovers(produced, tempOutput);
        co_return failed;
    }

    Outcome out;
    try {
        auto work = [job, encoder, produced, tempOutput, ext, options, trash, read] {
            return keepOrDrop(job, *encoder, produced, tempOutput, ext, options, *trash, read);
        };
        out = co_await Blocking::run(std::move(work));
        if (out.state.kind == State::Kind::failed && stop->value())
            out = Outcome::of(State::skipped(QStringLiteral("Stopped")));
    } catch (const std::exception& e) {
        out = failure(e, *stop);
    }
    auto cleanUp = [produced, tempOutput] { removeLeftovers(produced, tempOutput); };
    co_await Blocking::run(std::move(cleanUp));
    co_return out;
}
