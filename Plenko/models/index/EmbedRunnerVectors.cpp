// File contents to vectors: the texts of a batch in one model call, pictures and movie frames
// read in parallel and embedded sixteen at a time (the next chunk read while the current one
// is in the model), vectors that photo analysis computed taken over, sound files one by one.
// Every failure leaves the items it concerns without a vector.
#include <QCoroFuture>
#include <QFuture>
#include <QMimeDatabase>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <cmath>
#include <vips/vips8>

#include "AccessTime.h"
#include "Blocking.h"
#include "EmbedProfile.h"
#include "EmbedRunner.h"
#include "GemmaEmbedEngine.h"
#include "GemmaImageEmbedder.h"
#include "VipsBridge.h"

namespace {

// Computes the vectors for one batch of pending items, keeping the engine and picture decoding off
// the calling thread. vectors() splits the items by modality, 0 for text, 1 for pictures and
// movies, 2 for sound, and writes every result to the slot of its item. prepare() turns a chunk of
// paths into model input through stillPicture() and framePicture(). Grouped model calls that fail
// are repeated item by item, so one bad item does not cost its neighbours their vectors. A final
// check empties whatever usable() refuses, so an empty vector means failure.
constexpr int kChunk = 16;
// Serves both as the box for still pictures and as the size asked of the poster for a movie frame.
constexpr int kPixels = 1024;
constexpr int64_t kSoftTokens = 70;

using Vectors = std::vector<std::vector<float>>;
using Prepared = std::vector<std::pair<int, EmbedEngine::PreparedImage>>;

bool profiling() {
    return EmbedProfile::on();
}

// A picture file as model input: decoded to at most 1024 pixels on its longer side (turned
// upright), then scaled for the vision tower. None when it does not decode.
std::optional<EmbedEngine::PreparedImage> stillPicture(const QString& path, const GemmaVisionConfig& vision) {
    try {
        VipsBridge::start();
        // libvips reads the user's file by name.
        const AccessTime::Keeper kept(path);
        // Checked before the thumbnail is made, so an oversized picture is not decoded.
        if (!VipsBridge::withinPixelLimit(path)) return std::nullopt;
        // VIPS_SIZE_DOWN shrinks but does not enlarge: 4000 x 3000 becomes 1024 x 768, while 800 x
        // 600 keeps its size.
        vips::VImage image = vips::VImage::thumbnail(
            path.toUtf8().constData(), kPixels,
            vips::VImage::option()->set("height", kPixels)->set("size", VIPS_SIZE_DOWN));
        return GemmaEmbedEngine::pixels(image, vision, kSoftTokens);
    } catch (...) {
        // libvips reports errors as C++ exceptions; caught here, a broken file costs its own item
        // and not the chunk.
        return std::nullopt;
    }
}

// Movie frame as model input. The poster was already asked for the right size, so no thumbnail
// step is needed.
std::optional<EmbedEngine::PreparedImage> framePicture(const QImage& frame, const GemmaVisionConfig& vision) {
    try {
        VipsImageHandle* handle = VipsBridge::fromQImage(frame);
        if (!handle) return std::nullopt;
        // The VImage constructor takes over the reference by default, so the handle must not be
        // released here as well.
        vips::VImage image(handle);
        return GemmaEmbedEngine::pixels(image, vision, kSoftTokens);
    } catch (...) {
        return std::nullopt;
    }
}

// Reads the pictures of one chunk at once on the blocking pool; movies by one frame each.
QCoro::Task<Prepared> prepare(std::vector<std::pair<int, QString>> files, std::shared_ptr<EmbedEngine> engine,
                              EmbedRunner::Poster poster) {
    // Parameters are taken by value because the task starts before it is awaited and has to keep
    // them across suspensions.
    const double started = profiling() ? EmbedProfile::now() : 0;
    const std::optional<GemmaVisionConfig> vision = engine->cfg().vision;
    const size_t tried = files.size();
    Prepared out;
    // An engine without a vision part yields an empty result, which leaves these items without
    // vectors.
    if (vision) {
        std::vector<std::pair<int, QFuture<std::optional<EmbedEngine::PreparedImage>>>> reading;
        std::vector<std::pair<int, QString>> movies;
        for (auto& [index, path] : files) {
            if (EmbedRunner::isMovie(path)) {
                movies.emplace_back(index, path);
                continue;
            }
            // The work starts on the pool at once, so the stills decode while the movie frames are
            // fetched below. Path and config are copied into it.
            reading.emplace_back(index, QtConcurrent::run(&Blocking::queue(), [path = path, v = *vision] {
                                     return stillPicture(path, v);
                                 }));
        }
        // Movies are taken one after another; without a poster, or when it gives no frame, the
        // movie is left out.
        for (auto& [index, path] : movies) {
            if (!poster) continue;
            QCoro::Task<std::optional<QImage>> grabbing = poster(path, kPixels);
            const std::optional<QImage> frame = co_await std::move(grabbing);
            if (!frame) continue;
            auto work = [frame = *frame, v = *vision] { return framePicture(frame, v); };
            QCoro::Task<std::optional<EmbedEngine::PreparedImage>> making = Blocking::run(std::move(work));
            std::optional<EmbedEngine::PreparedImage> image = co_await std::move(making);
            if (image) out.emplace_back(index, std::move(*image));
        }
        // The index is the item's position in the batch. Files that failed are simply absent, so
        // positions in `out` do not match positions in `files`.
        for (auto& [index, future] : reading) {
            std::optional<EmbedEngine::PreparedImage> image = co_await future;
            if (image) out.emplace_back(index, std::move(*image));
        }
        // Movies were appended before the stills; sorting by index brings back the item order.
        std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    }
    if (profiling()) EmbedProfile::shared().add(QStringLiteral("image read"), started, qint64(tried));
    co_return out;
}

// A vector counts only with exactly `dim` finite values: for dim 256, one with 255 values or with
// a NaN is refused.
bool usable(const std::vector<float>& v, int64_t dim) {
    if (int64_t(v.size()) != dim) return false;
    return std::all_of(v.begin(), v.end(), [](float x) { return std::isfinite(x); });
}

}  // namespace

// Decides by the file name alone, without opening the file. Only the last path part is looked at,
// so /a.b/clip is no movie although a folder has a dot, while clip.mp4 maps to video/mp4.
bool EmbedRunner::isMovie(const QString& path) {
    static const QMimeDatabase db;
    const QString name = path.section(QLatin1Char('/'), -1);
    if (!name.contains(QLatin1Char('.'))) return false;
    return db.mimeTypeForFile(name, QMimeDatabase::MatchExtension).name().startsWith(QLatin1String("video/"));
}

// The result has one entry per item in the same order, which pass() relies on when it pairs
// vectors with paths. Model failures are handled here and do not reach the caller.
QCoro::Task<std::vector<std::vector<float>>> EmbedRunner::vectors(
    QList<Pending> items, std::shared_ptr<EmbedEngine> engine, std::shared_ptr<GemmaImageEmbedder> pictures,
    int64_t dim, Poster poster) {
    Vectors result(items.size());

    // Texts: the whole batch in one call, one by one when that call fails or comes back short.
    std::vector<int> textAt;
    // Runs parallel to textAt: prompts[k] belongs to items[textAt[k]].
    std::vector<std::string> prompts;
    for (int i = 0; i < items.size(); ++i) {
        if (items[i].modality != 0) continue;
        textAt.push_back(i);
        prompts.push_back(
            GemmaEmbedEngine::document(items[i].title.toStdString(), items[i].text.toStdString()));
    }
    if (!textAt.empty()) {
        const double started = profiling() ? EmbedProfile::now() : 0;
        Vectors got;
        bool whole = false;
        try {
            // The prompts are copied into the work, since the fallback below needs them again.
            auto work = [engine, prompts, dim] { return engine->embed(prompts, dim); };
            QCoro::Task<Vectors> embedding = Blocking::run(std::move(work));
            got = co_await std::move(embedding);
            // A short answer cannot be matched to its prompts with certainty, so it counts as a
            // failure.
            whole = got.size() == prompts.size();
        } catch (...) {
            whole = false;
        }
        if (whole) {
            // For modalities 0, 1, 0 textAt is {0, 2}, so got[1] lands in result[2].
            for (size_t k = 0; k < textAt.size(); ++k) result[textAt[k]] = std::move(got[k]);
        } else {
            // Stands outside the handler because co_await is not allowed in a catch block; the
            // flag carries the failure over.
            for (size_t k = 0; k < textAt.size(); ++k) {
                try {
                    auto work = [engine, one = std::vector<std::string>{prompts[k]}, dim] {
                        return engine->embed(one, dim);
                    };
                    QCoro::Task<Vectors> embedding = Blocking::run(std::move(work));
                    Vectors single = co_await std::move(embedding);
                    if (!single.empty()) result[textAt[k]] = std::move(single.front());
                } catch (...) {
                }
            }
        }
        if (profiling())
            EmbedProfile::shared().add(QStringLiteral("text model"), started, qint64(textAt.size()));
    }

    // Pictures and movies.
    if (pictures) {
        std::vector<int> imageAt;
        for (int i = 0; i < items.size(); ++i) {
            if (items[i].modality != 1) continue;
            std::optional<std::vector<float>> cached = pictures->recall(items[i].path);
            // A remembered vector of another length is not taken over, and the picture is embedded
            // afresh.
            if (cached && int64_t(cached->size()) == dim) {
                result[i] = std::move(*cached);
                continue;
            }
            imageAt.push_back(i);
        }
        std::vector<std::vector<std::pair<int, QString>>> chunks;
        // 35 pictures give chunks of 16, 16 and 3.
        for (size_t start = 0; start < imageAt.size(); start += kChunk) {
            std::vector<std::pair<int, QString>> chunk;
            for (size_t k = start; k < std::min(imageAt.size(), start + kChunk); ++k)
                chunk.emplace_back(imageAt[k], items[imageAt[k]].path);
            chunks.push_back(std::move(chunk));
        }
        if (!chunks.empty()) {
            // Tasks start at once: the next chunk is read while this one is in the model.
            std::optional<QCoro::Task<Prepared>> next(prepare(chunks[0], engine, poster));
            for (size_t c = 0; c < chunks.size(); ++c) {
                // Taken out of the optional before awaiting, so the slot is free for the following
                // chunk.
                QCoro::Task<Prepared> current = std::move(*next);
                next.reset();
                Prepared ready = co_await std::move(current);
                // Must come before the empty-chunk check: skipping it there would leave `next`
                // empty for the following round, which dereferences it. Reading stays one chunk
                // ahead, which bounds the prepared pictures in memory.
                if (c + 1 < chunks.size()) next.emplace(prepare(chunks[c + 1], engine, poster));
                if (ready.empty()) continue;
                const double started = profiling() ? EmbedProfile::now() : 0;
                std::vector<EmbedEngine::PreparedImage> batch;
                // Copied in the order of `ready`, so batch[j] and got[j] belong to the item
                // ready[j].first.
                for (auto& [index, image] : ready) batch.push_back(image);
                Vectors got;
                bool whole = false;
                try {
                    auto work = [engine, batch, dim] { return engine->embedPrepared(batch, dim); };
                    QCoro::Task<Vectors> embedding = Blocking::run(std::move(work));
                    got = co_await std::move(embedding);
                    whole = got.size() == batch.size();
                } catch (...) {
                    whole = false;
                }
                if (whole) {
                    for (size_t j = 0; j < ready.size(); ++j) result[ready[j].first] = std::move(got[j]);
                } else {
                    // Repeats the chunk one picture at a time, so only pictures the model refuses
                    // alone stay without a vector.
                    for (size_t j = 0; j < ready.size(); ++j) {
                        try {
                            auto work = [engine, one = std::vector<EmbedEngine::PreparedImage>{batch[j]},
                                         dim] { return engine->embedPrepared(one, dim); };
                            QCoro::Task<Vectors> embedding = Blocking::run(std::move(work));
                            Vectors single = co_await std::move(embedding);
                            if (!single.empty()) result[ready[j].first] = std::move(single.front());
                        } catch (...) {
                        }
                    }
                }
                if (profiling())
                    EmbedProfile::shared().add(QStringLiteral("image model"), started, qint64(ready.size()));
            }
        }
    }

    // Sound files, one per call.
    if (engine->hasAudio()) {
        const double started = profiling() ? EmbedProfile::now() : 0;
        qint64 count = 0;
        for (int i = 0; i < items.size(); ++i) {
            if (items[i].modality != 2) continue;
            // Counts attempts, failed ones included, for the profile.
            ++count;
            try {
                auto work = [engine, one = std::vector<QString>{items[i].path}, dim] {
                    return engine->embedAudio(one, dim);
                };
                QCoro::Task<Vectors> embedding = Blocking::run(std::move(work));
                Vectors single = co_await std::move(embedding);
                if (!single.empty()) result[i] = std::move(single.front());
            } catch (...) {
            }
        }
        if (profiling()) EmbedProfile::shared().add(QStringLiteral("audio"), started, count);
    }

    // The single place where length and values are checked, covering text, picture and sound
    // results alike.
    for (std::vector<float>& v : result)
        if (!usable(v, dim)) v.clear();
    co_return result;
}
