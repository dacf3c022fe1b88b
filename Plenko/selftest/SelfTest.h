// The built-in self-test, started by the launch argument "selfTest" with a report path. It
// builds a fixture tree in a private run folder, drives the real application objects over it
// end to end (the scan, the index, the advisor, rules, the Trash with undo, the safe clean-up
// sheet, Quick Look, the CSV export), records named checks with one console line each, writes
// a JSON report and ends the process with status 0 when every check passed, else 1.
//
// SelfTest has no instances: every member is static. The harness (the check list, the one
// wait primitive, the report and the exit) is in SelfTestHarness.cpp, the file utilities and
// the run folder in SelfTestFiles.cpp, the fixture in SelfTestFixture.cpp, the run's frame in
// SelfTestRun.cpp and each stretch of the scenario in a file of its own.
//
// GUI thread only: the run, every check and every wait condition run there, one after
// another; the application's background work goes on while a wait sleeps.
#pragma once

#include <QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QImage>
#include <QList>
#include <QSet>
#include <QSize>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "CleanupPlan.h"
#include "Core.h"
#include "EditItem.h"
#include "FileItem.h"
#include "RulePreview.h"
#include "ShrinkEngine.h"

class Activity;
class Defaults;
class DocSettings;
class EmbedRunner;
class IlvoRunner;
class IndexRevision;
class Maintenance;
class MediaSettings;
class Notices;
class QuickLookState;
class ScanRun;
struct ScanLocation;
class SimilarFinder;
class TrashActions;
class VisualAnalyzer;

class SelfTest {
  public:
    SelfTest() = delete;

    // One recorded check; the detail is empty when it passed.
    struct Check {
        QString name;
        bool ok = false;
        QString detail;
        bool skipped = false;  // did not run (ok, with why in detail)
    };

    // The sizes of the media the shrink groups make. The full set is the one the checks are
    // written for; the small set makes the same files shorter and smaller, for test runs on
    // few cores (the launch argument "selfTestFixtures" with the value "small").
    struct FixtureSizes {
        int clipSeconds = 4;       // the video group's clip with sound
        int longClipSeconds = 20;  // its silent clip, shrunk to AV1
        QSize metadataClip{1280, 720};
        int metadataClipSeconds = 2;
        QSize metadataPhoto{2400, 1600};

        static FixtureSizes full() { return {}; }
        static FixtureSizes small() { return {2, 6, {640, 360}, 1, {480, 320}}; }
        // The set "selfTestFixtures" names: "small" (spaces and case aside) is the small set,
        // anything else or nothing the full one.
        static FixtureSizes of(const Defaults& defaults);
        bool operator==(const FixtureSizes&) const = default;
    };

    // The window state's rule-adding calls (its addRule, addSemanticRule and
    // previewSemanticRule).
    struct Rules {
        // A glob rule; a refusal shows in the alert.
        std::function<QCoro::Task<void>(QString kind, QString pattern)> add;
        // A meaning rule with its description's vector; throws as the state's call does.
        std::function<QCoro::Task<void>(QString kind, QString description, double strictness)> addSemantic;
        // What a meaning rule would match, adding nothing.
        std::function<QCoro::Task<RulePreview>(QString description, double strictness)> previewSemantic;
    };

    // What the checks drive, handed in by the composition root: the parts of the window state
    // and the services; each must outlive the run.
    struct Parts {
        Core& core;
        Defaults& defaults;
        Activity& activity;
        ScanRun& scanRun;
        TrashActions& trashActions;
        QuickLookState& quickLook;
        IndexRevision& revision;
        Notices& notices;
        Rules rules;
        ShrinkEngine& shrinkMedia;
        ShrinkEngine& shrinkDocs;
        MediaSettings& mediaSettings;
        DocSettings& docSettings;
        VisualAnalyzer& visual;
        EmbedRunner& embed;
        SimilarFinder& similar;
        IlvoRunner& ilvo;
    };

    // What the stretches of one run share: the parts and services, the core the checks ask, the
    // fixture and what earlier stretches read. Lives in the run's frame for the whole scenario.
    struct Scenario {
        Parts parts;
        Core& core;
        QString root;         // the fixture root, canonical, as handed to the scan
        QStringList fixture;  // allFiles(root), listed once right after the build
        FixtureSizes sizes;   // of the shrink groups' media
        // The stretch of the index checks fills these in.
        std::optional<FilesPage> page;  // "files" under the root, limit 5000
        std::unique_ptr<Maintenance> maintenance;
        std::optional<CleanupPlan> plan;

        Scenario(const Parts& parts, Core& core, QString root);
        ~Scenario();
        // The fixture path of a relative path.
        QString p(const QString& rel) const { return root + QLatin1Char('/') + rel; }
        // The root followed by "/": what every fixture path begins with.
        QString prefix() const { return root + QLatin1Char('/'); }
        // The private run folder holding the root and the groups' working folders.
        QString runFolder() const;
        // A working folder of a group in the run folder: `prefix` + the process id.
        QString workFolder(const QString& prefix) const;
    };

    // The end state of a one-file shrink: none when the engine queued nothing.
    using EndState = std::optional<ShrinkEngine::State>;

    // The media and document settings one shrink group changes, read at its start and put
    // back at its end (ShrinkDriver.cpp).
    struct SavedMedia {
        MediaSettings& settings;
        MediaSettings::Values values;
        ShrinkOutput output;
        std::optional<QString> folder;
        explicit SavedMedia(MediaSettings& settings);
        void restore() const;
    };

    // --- the entry
    // Starts the run as a task on the GUI thread and returns at once (AppState's launch hook).
    static void run(const Parts& parts, const QString& reportPath);
    static QCoro::Task<void> runTask(Parts parts, QString reportPath);

    // --- the harness (SelfTestHarness.cpp)
    // Every check recorded so far, in run order.
    static QList<Check>& checks();
    // Records and prints one check; `detail` is called only when `ok` is false. A failure whose
    // detail is missing or empty records a fixed reason in its place.
    static void check(const QString& name, bool ok, const std::function<QString()>& detail = {});
    // Records and prints checks that did not run, and `why` (what they need): they fail nothing.
    static void skip(const QString& name, const QString& why);
    // Polls `condition` every 0.1 s until it holds or `seconds` have passed, then looks once
    // more; true when it held. A condition that holds at once returns without sleeping.
    static QCoro::Task<bool> waitFor(double seconds, std::function<bool()> condition);
    // Writes the report, prints the summary and returns the exit status (0: nothing failed).
    // A report that cannot be written changes nothing else.
    static int report(const QString& reportPath, const QDateTime& start);
    // report(), then schedules the end of the process on a zero-delay timer: holds for
    // "selfTestHold" seconds when that is at least 1, then ends with the status.
    static void finish(const QString& reportPath, const QDateTime& start, Defaults* defaults);
    // "selfTestHold" as whole seconds: a launch argument arrives as text ("5" → 5), anything
    // that is not a number gives 0.
    static int holdSeconds(const Defaults& defaults);
    // Prints the holding line when `hold` is at least 1, waits that long, flushes standard
    // output, syncs `defaults` (when given) and ends the process with `status` at once.
    static void exitAfter(int hold, int status, Defaults* defaults);

    // --- files (SelfTestFiles.cpp)
    // Every regular file below `root` (links to folders not followed, hidden files included)
    // as its path with links resolved; a file with two names is listed under both. Empty for
    // a missing root.
    static QStringList allFiles(const QString& root);
    // The allocated bytes of the regular files below `root`, each hard-linked file once.
    static qint64 allocatedSize(const QString& root);
    // A new private folder $HOME/plenko-selftest-XXXXXX (mode 0700, ours, canonical); none
    // when it cannot be made.
    static std::optional<QString> makeRunFolder();
    // Removes a folder tree without following links; errors are ignored.
    static void removeTree(const QString& path);

    // --- the fixture (SelfTestFixture.cpp)
    // Builds the fixture tree below `root`; throws CoreError at the first failing step.
    static void buildFixture(const QString& root);
    // The filler of fixture files: `count` bytes of the xorshift generator seeded with `seed`.
    static QByteArray filler(qint64 count, quint8 seed);
    // Draws one test picture (variant 0: the sunset, else the grid) and writes it as a JPEG at
    // `quality` (0 to 1), with the camera tags when `camera` is true; throws CoreError.
    static void jpeg(const QString& path, int w, int h, int variant, double quality, bool camera);
    static QImage picture(int w, int h, int variant);

    // --- the stretches, in run order
    static QCoro::Task<void> scanChecks(Scenario& s);  // ScanChecks.cpp
    // One check of `presets` against the folders on disk: Home, and each other place exactly
    // when it is a folder of its own there (a home without Downloads is a normal home). Its
    // failure names the places that differ and every place looked for.
    static void presetChecks(const QList<ScanLocation>& presets);
    static QCoro::Task<void> indexChecks(Scenario& s);     // IndexChecks.cpp
    static QCoro::Task<void> planChecks(Scenario& s);      // PlanChecks.cpp
    static QCoro::Task<void> trashChecks(Scenario& s);     // TrashChecks.cpp
    static QCoro::Task<void> sheetChecks(Scenario& s);     // SheetChecks.cpp
    static QCoro::Task<void> photoChecks(Scenario& s);     // PhotoChecks.cpp
    static QCoro::Task<void> shrinkChecks(Scenario& s);    // ShrinkChecks.cpp
    static QCoro::Task<void> analysisChecks(Scenario& s);  // AnalysisChecks.cpp
    static QCoro::Task<void> exportChecks(Scenario& s);    // ExportChecks.cpp

    // --- the photo and model groups; `folder` is the run folder their fixtures go in
    // The Photos-library group over `photo` (an existing JPEG), then the media previews.
    static QCoro::Task<void> photosLibraryTests(const Parts& parts, QString photo,
                                                QString folder);  // LibraryChecks.cpp
    static QCoro::Task<void> mediaPreviewTests(QString folder);   // PreviewChecks.cpp
    // The meaning-model group over the scanned fixture (EmbedChecks.cpp and the files below).
    static QCoro::Task<void> embedTests(const Parts& parts, QString root, qint64 fixtureCount);
    // The vision group; `stats` is photo analysis's (total, read), none when unknown.
    static QCoro::Task<void> visionTests(const Parts& parts, QString root,
                                         std::optional<std::pair<qint64, qint64>> stats,
                                         QString folder);  // VisionChecks.cpp

    // What the steps of the meaning-model group share; the saved values are put back at its end.
    struct EmbedGroup {
        Rules rules;
        IndexRevision& revision;
        EmbedRunner& runner;
        Core& core;
        QString root;
        QString installer;  // the fixture's old disk image
        int savedDim = 0;
        QString savedMode{};
        QStringList savedExts{};
    };
    static QCoro::Task<void> semanticRuleChecks(EmbedGroup& g);  // SemanticRuleChecks.cpp
    static QCoro::Task<void> embedPhotoChecks(EmbedGroup& g);    // EmbedPhotoChecks.cpp
    static QCoro::Task<void> embedSettingChecks(EmbedGroup& g);  // EmbedChecks.cpp
    // Prints "EMBED " + line.
    static void printEmbed(const QString& line);
    // The first `count` hits as name, `between`, score ("%.3f", 0 when absent), joined by `separator`.
    static QString hitsText(const QList<FileItem>& hits, qsizetype count, const QString& between,
                            const QString& separator);
    // The runner's meaning search without filters; an error gives no hits.
    static QCoro::Task<QList<FileItem>> searchOrNothing(EmbedRunner& runner, QString query, qint64 limit);
    // A job's source and state in the report's text form.
    static QString jobSource(const ShrinkEngine::Job& job);
    static QString jobState(const ShrinkEngine::State& state);
    // An optional picture's size: "nil" or "Optional((w.0, h.0))".
    static QString optionalSize(const std::optional<QImage>& image);

    // --- media fixtures and probes (SelfTestMedia.cpp)
    // A little-endian DNG of w x h with a red ramp to the right and a green ramp downwards;
    // throws CoreError when it cannot be written.
    static void writeDNG(const QString& path, int w, int h);
    // A QuickTime clip of 8 frames of 160 x 96 at 10 frames a second, four red then four blue,
    // encoded by ffmpeg as H.264; throws CoreError "no MOV writer" without ffmpeg, "ffmpeg
    // failed: …" when it fails.
    static QCoro::Task<void> writeClip(QString path);
    // An animated GIF (80 ms a frame, looping) and an animated PNG of one frame per colour (three
    // bytes red, green, blue), each frame filled with its colour; false when not written.
    static bool writeGif(const QString& path, const QList<QByteArray>& colours, int w, int h);
    static bool writeApng(const QString& path, const QList<QByteArray>& colours, int w, int h);
    // Whether a HEIC saver is there; a HEIC of one colour.
    static bool canWriteHeic();
    static bool writeHeic(const QString& path, const QByteArray& colour, int w, int h);
    // The three bytes of a colour given as fractions.
    static QByteArray rgbBytes(double r, double g, double b);
    // Whether the picture looks flat: its probes at (2, 2), (w - 3, 2) and (2, h - 3) agree.
    static bool uniform(const QImage& image);
    // Red, green and blue of the pixel 2 from the left and 2 from the bottom; empty for a
    // picture smaller than 3 x 3.
    static QByteArray pixel(const QImage& image);
    // A drawn phone screenshot of 750 x 1334 (white, a blue band on top, 22 lines of text), the
    // same on every call; none when it cannot be drawn.
    static std::optional<QImage> screenshotImage();

    // --- shared by the stretches
    // The advisor's current candidates keyed by path (the first row of a path wins); empty
    // when "candidates" fails.
    static QCoro::Task<QHash<QString, Candidate>> verdicts(Core& core);
    // One suggestion in a failure detail: "not a candidate", or verdict, score and reasons.
    static QString describe(const std::optional<Candidate>& candidate);
    // Undoes the Trash batch `batch` only when every item it logged lies below the fixture
    // root (so a batch of the user's own is never touched); true when it undid it.
    static QCoro::Task<bool> undoOwnBatch(Scenario& s, QString batch);
    // The ids of the recorded Trash batches, newest first; empty when they cannot be read.
    static QCoro::Task<QStringList> batchIds(Core& core);

    // --- the shrink groups, called in this order by shrinkChecks()
    // HdrChecks.cpp, VideoOptionChecks.cpp (both only with ffmpeg), PhotoOptionChecks.cpp,
    // MetadataChecks.cpp, AudioChecks.cpp, DocChecks.cpp (which goes on with ArchiveChecks.cpp
    // and FolderArchiveChecks.cpp). `dir` is the shrink phase's working folder.
    static QCoro::Task<void> hdrChecks(Scenario& s, QString ffmpeg, QString dir);
    static QCoro::Task<void> videoOptionTests(Scenario& s, QString ffmpeg, QString dir);
    static QCoro::Task<void> photoOptionTests(Scenario& s, QString photo, QString dir);
    static QCoro::Task<void> metadataTests(Scenario& s, QString dir);
    static QCoro::Task<void> audioTests(Scenario& s);
    static QCoro::Task<void> docTests(Scenario& s);

    // What the document groups share: the engine, its settings and the work folder with the
    // engine's results in its "out" (DocChecks.cpp, ArchiveChecks.cpp, FolderArchiveChecks.cpp).
    struct DocRun {
        Scenario& s;
        ShrinkEngine& engine;
        DocSettings& settings;
        QString dir;
        QString out;
        QString at(const QString& name) const { return dir + QLatin1Char('/') + name; }
    };
    static QCoro::Task<void> archiveChecks(DocRun& d);        // ArchiveChecks.cpp
    static QCoro::Task<void> folderArchiveChecks(DocRun& d);  // FolderArchiveChecks.cpp
    // One file through the document engine, waiting at most 120 s.
    static QCoro::Task<EndState> runDoc(DocRun& d, QString path);
    // The entry names of an archive as bsdtar lists them, folders dropped.
    static QSet<QString> tarNames(const QString& archive);
    // `pages` US Letter pages of 40 text lines each.
    static void writePDF(const QString& path, int pages);
    // Runs a tool found by name; false when it is missing or fails.
    static bool runTool(const QString& name, const QStringList& arguments,
                        const std::optional<QString>& cwd = std::nullopt,
                        const std::optional<QString>& stdinFile = std::nullopt);

    // --- the shrink driver (ShrinkDriver.cpp)
    // Stops the engine's run, if any, waits for it to end and removes every job; false when the
    // run did not end or a job stayed.
    static QCoro::Task<bool> stopAndEmpty(ShrinkEngine& engine);
    // Empties the engine (stopAndEmpty), runs `configure`, queues the one file with its size,
    // starts the engine and waits (0.1 s polls) until it is idle or `timeout` seconds have
    // passed; the state of that file's job, none when it timed out (its run is then stopped and
    // emptied) or the engine could not be emptied first.
    static QCoro::Task<EndState> shrinkOne(Scenario& s, ShrinkEngine& engine, QString path,
                                           std::function<void()> configure, double timeout = 300);
    // The engine's preview encode of the file with the current settings: the new file, or the
    // error's text when it threw.
    struct Preview {
        std::optional<QString> path;
        QString error;
    };
    static QCoro::Task<Preview> preview(ShrinkEngine& engine, QString path, double clip);
    // Previews the file at the low quality, then the high one (`setQuality` sets it), and records
    // the check `name`: two sizes, the first above 0 and below half the second.
    static QCoro::Task<void> qualityPair(QString name, ShrinkEngine& engine, QString path, double clip,
                                         std::function<void(double)> setQuality, double low, double high);
    // The end state written out in full: "nil", or its case with the output and size or the
    // reason.
    static QString describeEnd(const EndState& state);
    // ffprobe's bare values ("-of default=nw=1:nk=1") of `entries` for the file, of `stream`
    // only when given, trimmed; empty when ffprobe fails. Reads the file through "file:" only.
    static QString probe(const QString& ffprobe, const QString& file, const QString& entries,
                         const std::optional<QString>& stream = std::nullopt);
    // The start of an ffmpeg command that makes a clip: no input read, only errors printed, an
    // existing output overwritten, and the lavfi source `source` as its first input.
    static QStringList lavfiInput(const QString& source);
    // Whether the first pages of the two pictures hold the same pixels once drawn as 8-bit sRGB
    // RGBA, premultiplied, rows packed; false when either does not decode.
    static bool samePixels(const QString& a, const QString& b);
    // The size of a file in bytes; 0 when it cannot be read.
    static qint64 sizeOf(const QString& path);
    // Whether the engine takes the path: allowed() and an encoder of its own.
    static bool takes(const ShrinkEngine& engine, const QString& path);

    // --- the History of the run (ShrinkDriver.cpp)
    // The edit batches, newest first (the core's 200), or their ids; empty on any failure.
    static QCoro::Task<QList<EditBatch>> editBatches(Core& core);
    static QCoro::Task<QList<EditItem>> editItems(Core& core, QString batch);
    // The first batch not in `known` (newest first) whose items all lie in the run folder and
    // whose action is `action` when one is given; none when there is none.
    static QCoro::Task<std::optional<EditBatch>> newOwnBatch(Scenario& s, QStringList known,
                                                             std::optional<QString> action = std::nullopt);
    static QStringList idsOf(const QList<EditBatch>& batches);
    // Undoes the edits through the media engine's Trash and the window's job list, alert and
    // revision, as the History page does.
    static QCoro::Task<void> undoEdits(Scenario& s, QList<EditItem> items);
    // Undoes every batch new since `known` whose items all lie in the run folder.
    static QCoro::Task<void> undoOwnBatches(Scenario& s, QStringList known);
    // Deletes for good what the Trash batches new since `known` moved there from the run
    // folder (the smaller copies an undo discards), so that the run leaves nothing there.
    static QCoro::Task<void> purgeOwnTrash(Scenario& s, QStringList known);

    // --- shrink fixtures (AudioChecks.cpp, MetadataFixtures.cpp)
    // A 44-byte canonical header and `seconds` of 16-bit stereo 44.1 kHz: a 440 Hz tone left,
    // 660 Hz right, with a fixed small noise; the same bytes on every run. Throws CoreError.
    static void writeWAV(const QString& path, double seconds);
    // The metadata photo: drawn ellipses saved as "jpg", "tiff" or "heic" with the EXIF date
    // taken and lens, the camera make and model, a GPS position, the three attributes FileMeta
    // carries and a fixed modification date, `w` x `h` pixels (the drawing is planned at
    // 2400 x 1600 and scaled). Writes nothing when a step fails.
    static void richPhoto(const QString& path, const QString& type, int w = 2400, int h = 1600);
    // Stamps the four iPhone QuickTime keys onto the video: a stream copy to "qt-<UUID>.mov"
    // beside it, renamed over it when ffmpeg succeeds.
    static void writeQuickTimeKeys(const QString& ffmpeg, const QString& video);
    // The four keys and their values, in the order they are written.
    static const QList<std::pair<QString, QString>>& quickTimeKeys();
    // The names of the fixture values the picture at `path` no longer carries, in a fixed
    // order; empty when nothing was lost.
    static QStringList lostMetadata(const QString& path);
    // The EXIF block of a JPEG XL file (its "Exif" box, or the "brob" box holding it), as the
    // TIFF structure; empty when there is none.
    static QByteArray jxlExif(const QByteArray& file);

    // Sends `request` and decodes the answer as T; none on any failure.
    template <class T>
    static QCoro::Task<std::optional<T>> ask(Core& core, nlohmann::json request);
};

// g++ 12 checks the frame it makes for each instantiation of this coroutine as if the header
// defined it, and reports the frame's fields whose types are local to one file (the result
// type it was instantiated with) (-Wsubobject-linkage). The frame is the compiler's own and
// no two units share it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsubobject-linkage"
template <class T>
QCoro::Task<std::optional<T>> SelfTest::ask(Core& core, nlohmann::json request) {
    try {
        QCoro::Task<T> asked = core.query<T>(std::move(request));
        T value = co_await std::move(asked);
        co_return std::optional<T>(std::move(value));
    } catch (...) {
        co_return std::nullopt;
    }
}
#pragma GCC diagnostic pop
