// One look of photo analysis: the picture or still, the vision services, the utility rules and
// the zero-shot scores of the lent embedder.
#include <QFileInfo>
#include <QImage>
#include <vips/vips8>

#include "AccessTime.h"
#include "Blocking.h"
#include "FaceDetector.h"
#include "FrameGrabber.h"
#include "VipsBridge.h"
#include "VipsPicture.h"
#include "VisualAnalyzer.h"

namespace {

// The screenshot and screen-recording names of the desktops Plenko knows, lower case.
const QStringList& utilityPrefixes() {
    static const QStringList prefixes = {
        QStringLiteral("screenshot"),
        QStringLiteral("screen shot"),
        QStringLiteral("screen recording"),
        QStringLiteral("\u0441\u043d\u0438\u043c\u043e\u043a \u044d\u043a\u0440\u0430\u043d\u0430"),
        QStringLiteral("\u0437\u0430\u043f\u0438\u0441\u044c \u044d\u043a\u0440\u0430\u043d\u0430"),
        QStringLiteral("bildschirmfoto")};
    return prefixes;
}

bool anyIn(const QStringList& labels, const QStringList& words) {
    // Whole labels are compared, with case: "cat" matches "cat" but neither "Cat" nor "cats".
    return std::any_of(labels.begin(), labels.end(), [&](const QString& l) { return words.contains(l); });
}

FaceDetector& systemFaces() {
    // Built at the first look that brings no detector and then shared by later ones. The language
    // runs this initialisation once, even when several pool threads arrive together.
    static OpenCVFaceDetector detector;
    return detector;
}

}  // namespace

const QStringList& VisualAnalyzer::living() {
    static const QStringList words = {
        QStringLiteral("people"), QStringLiteral("adult"),  QStringLiteral("child"),
        QStringLiteral("baby"),   QStringLiteral("animal"), QStringLiteral("cat"),
        QStringLiteral("dog"),    QStringLiteral("mammal"), QStringLiteral("bird"),
        QStringLiteral("feline"), QStringLiteral("canine"), QStringLiteral("pet"),
        QStringLiteral("horse")};
    return words;
}

const QStringList& VisualAnalyzer::paperwork() {
    static const QStringList words = {QStringLiteral("screenshot"),   QStringLiteral("document"),
                                      QStringLiteral("printed page"), QStringLiteral("receipt"),
                                      QStringLiteral("text"),         QStringLiteral("handwriting")};
    return words;
}

bool VisualAnalyzer::utilityName(const QString& path) {
    // Only the file name counts, not its folders: "/a/Screenshot 12.PNG" becomes "screenshot
    // 12.png" and matches, while "my screenshot.png" does not, as the prefix must come first.
    const QString name = QFileInfo(path).fileName().toLower();
    return std::any_of(utilityPrefixes().begin(), utilityPrefixes().end(),
                       [&name](const QString& p) { return name.startsWith(p); });
}

nlohmann::json VisualAnalyzer::item(const QString& path, const QString& key, bool video,
                                    const VisionServices::Result& result,
                                    const std::optional<GemmaImageEmbedder::ZeroShot>& answer) {
    // One face is enough, whatever the labels say. A living picture is kept from being judged a
    // utility shot by its scores and gets a minimum memory value below.
    const bool isLiving = result.faces >= 1 || anyIn(result.labels, living());
    // The verdict without the embedder's scores: the file name, the vision services or a paperwork
    // label can each decide it alone. The scores may add to this verdict but do not overturn it.
    const bool byLook = utilityName(path) || result.utility || anyIn(result.labels, paperwork());
    nlohmann::json labels = nlohmann::json::array();
    for (const QString& l : result.labels) labels.push_back(l.toStdString());
    nlohmann::json d = {{"path", path.toStdString()},
                        {"key", key.toStdString()},
                        {"faces", result.faces},
                        {"labels", labels}};
    if (result.aesthetic) d["aesthetic"] = *result.aesthetic;
    // Without scores the entry ends here, with no read, tag or memory.
    if (!answer) {
        d["utility"] = byLook;
        return d;
    }
    d["read"] = true;
    if (answer->tag) d["tag"] = answer->tag->toStdString();
    bool utility = byLook;
    double memory = 0;
    // The scores may call a picture a utility shot only when all of these agree; a video or a
    // living picture is exempt, however high its utility score.
    if (answer->tag && answer->utility >= 0.6 && answer->topIsUtility && !video && !isLiving) {
        // With a utility score of 0.7 and no other sign, an aesthetic of 0.5 saves the picture and
        // it keeps its memory score; 0.3, or no aesthetic at all, makes it a utility shot with
        // memory 0.
        utility = byLook || !result.aesthetic || *result.aesthetic < 0.4;
        memory = utility ? 0 : answer->memory;
    } else if (!byLook) {
        // Living pictures get at least 0.62: a score of 0.4 is raised to it and 0.8 stays. When
        // byLook holds, this branch is skipped and memory remains 0.
        memory = isLiving ? std::max(answer->memory, 0.62) : answer->memory;
    }
    d["utility"] = utility;
    d["memory"] = memory;
    return d;
}

nlohmann::json VisualAnalyzer::lookAt(const vips::VImage& image, const QString& path, bool video,
                                      const QString& key, const std::shared_ptr<GemmaImageEmbedder>& reader,
                                      FaceDetector* faces) {
    std::vector<float> vector;
    if (reader) {
        try {
            // Embedding comes first because the labels drawn from the vector are an input to the
            // vision services below.
            vector = reader->embed(image);
        } catch (...) {
            // An empty vector stands for no embedding from here on: labels, scores and remembering
            // are all skipped, and the faces are still looked for.
            vector.clear();
        }
    }
    std::vector<VisionServices::Label> labels;
    if (reader && !vector.empty())
        for (const GemmaImageEmbedder::Label& l : reader->labels(vector))
            labels.push_back({l.identifier, l.confidence});
    const VisionServices::Result result =
        VisionServices::analyze(image, faces ? faces : &systemFaces(), labels);
    std::optional<GemmaImageEmbedder::ZeroShot> answer;
    if (reader && !vector.empty()) {
        // Scored before the vector is handed over, since the move in the next statement leaves it
        // without its contents.
        answer = reader->score(vector);
        reader->remember(path, std::move(vector));
    }
    return item(path, key, video, result, answer);
}

QCoro::Task<std::optional<vips::VImage>> VisualAnalyzer::poster(QString path, int maxPixels,
                                                                FrameGrabber* grabber) {
    // Lives in the coroutine's frame, so it outlasts both waits below; a grabber passed in must be
    // kept alive by the caller until the task ends.
    FFmpegFrameGrabber own;
    FrameGrabber* g = grabber ? grabber : &own;
    QCoro::Task<FrameGrabber::Probe> probing = g->probe(path);
    const FrameGrabber::Probe probe = co_await std::move(probing);
    // A 90-second video gives its frame at 30 s. A duration that is zero, negative, infinite or
    // not a number gives 0, as comparisons with NaN are false.
    const double at = probe.duration > 0 && std::isfinite(probe.duration) ? probe.duration / 3 : 0;
    QCoro::Task<std::optional<QImage>> grabbing = g->frame(path, at, maxPixels);
    const std::optional<QImage> still = co_await std::move(grabbing);
    if (!still || still->isNull()) co_return std::nullopt;
    const QImage frame = *still;
    QCoro::Task<std::optional<vips::VImage>> convert =
        Blocking::run([frame]() -> std::optional<vips::VImage> {
            if (!VipsBridge::start()) return std::nullopt;
            VipsImageHandle* raw = VipsBridge::fromQImage(frame);
            if (!raw) return std::nullopt;
            // The wrapper takes over the reference to raw and releases it on every way out.
            vips::VImage image(raw);
            // libvips computes pixels lazily. Rendering them to memory here does the work on the
            // pool thread and gives a result that no longer depends on the frame held by this job.
            return image.copy_memory();
        });
    std::optional<vips::VImage> out = co_await std::move(convert);
    co_return out;
}

QCoro::Task<std::optional<nlohmann::json>> VisualAnalyzer::look(QString path, bool video, QString key,
                                                                std::shared_ptr<GemmaImageEmbedder> reader,
                                                                FaceDetector* faces, FrameGrabber* grabber) {
    // libvips and ffmpeg read the file by name, the pixels only as they are looked at.
    const AccessTime::Keeper kept(path);
    const int px = reader ? 1024 : 512;
    if (!video) {
        // Decoding and looking in one job: the picture goes from the decoder to the detector on
        // one pool thread, without a turn through the GUI thread between them.
        QCoro::Task<std::optional<nlohmann::json>> work =
            Blocking::run([path, px, key, reader, faces]() -> std::optional<nlohmann::json> {
                std::optional<vips::VImage> image;
                try {
                    image = VipsPicture::decode(path, px);
                } catch (...) {
                    // A picture that cannot be decoded gives no result, the same as a decoder that
                    // returns none; run() then stores the empty record for it.
                    image.reset();
                }
                if (!image) return std::nullopt;
                return lookAt(*image, path, false, key, reader, faces);
            });
        std::optional<nlohmann::json> out = co_await std::move(work);
        co_return out;
    }
    std::optional<vips::VImage> image;
    try {
        // The still comes from a coroutine that is awaited here, so a video needs a second pool
        // job for the look itself.
        QCoro::Task<std::optional<vips::VImage>> still = poster(path, px, grabber);
        image = co_await std::move(still);
    } catch (...) {
        image.reset();
    }
    if (!image) co_return std::nullopt;
    // Copying a VImage adds a reference and does not copy pixels, so the job below shares the
    // still and keeps it alive.
    const vips::VImage decoded = *image;
    QCoro::Task<nlohmann::json> work = Blocking::run(
        [decoded, path, key, reader, faces] { return lookAt(decoded, path, true, key, reader, faces); });
    nlohmann::json out = co_await std::move(work);
    co_return out;
}
