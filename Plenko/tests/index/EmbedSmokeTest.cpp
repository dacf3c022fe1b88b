// The embedding smoke test in process, over a designed bag-of-words model (a text's vector is the
// normalised count of its tokens) with all three towers: its options are stored user defaults,
// its lines are read from standard output and its status is what the event loop exits with.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <vips/vips8>

#include "CoreError.h"
#include "Defaults.h"
#include "EmbedFixture.h"
#include "GemmaEmbedEngine.h"
#include "HubServer.h"
#include "QStringPrint.h"
#include "TestMain.h"

using json = nlohmann::json;

namespace {

// smoke() removes these keys before storing a run's own options. They live in the standard
// defaults and so outlast a run: a key that a test sets but this list lacks would leak into the
// runs after it.
const QStringList kOptions = {"embedTowers",    "embedFetch",        "embedImage",       "embedAudio",
                              "embedAudioOut",  "embedBench",        "embedBenchQoS",    "embedBenchRunner",
                              "embedBenchText", "embedBenchCount",   "embedBenchBudget", "embedBenchBatch",
                              "embedBenchDump", "embedBenchQueries", "embedVectors",     "embedGolden"};

// What one run left behind. The status starts at -1, which no test expects, so it can't pass for a
// result of 0 or 1.
struct SmokeRun {
    int status = -1;
    QStringList lines;

    // The lines that begin with `prefix`.
    QStringList starting(const QString& prefix) const {
        QStringList out;
        for (const QString& l : lines)
            if (l.startsWith(prefix)) out << l;
        return out;
    }
    // The lines that match the regular expression `pattern` whole.
    QStringList matching(const QString& pattern) const {
        // The anchors are glued onto the pattern as text, so a top-level alternation needs its own
        // group: "a|b" would become "^a|b$" and match lines that merely begin with a or end with
        // b.
        return lines.filter(QRegularExpression(QLatin1Char('^') + pattern + QLatin1Char('$')));
    }
    std::string text() const { return lines.join(QLatin1Char('\n')).toStdString(); }
};

// The folder written once for the whole test: the bag-of-words model, wide enough for vectors
// of 768, with its vision and audio towers.
const QString& model() {
    // The static's initialiser runs on the first call and later calls return the same path. The
    // folder is shared by all the tests here, so they read from it and write their own files
    // elsewhere.
    static const QString dir = [] {
        EmbedFixture fx;
        fx.designed = "bow";
        fx.towers = {"text", "vision", "audio"};
        fx.text = {{"hidden_size", 256}, {"embedding_dim", 768}};
        const QString d = TestEnv::freshDir(QStringLiteral("bow"));
        fx.write(d.toStdString());
        return d;
    }();
    return dir;
}

// A second engine over the same folder, from which the tests take their expected vectors. They
// compare floats for equality with what the run wrote, so both engines must compute the same bits.
// Each call loads the model again, and the towers must cover what the caller will embed.
std::shared_ptr<GemmaEmbedEngine> engine(GemmaTowers towers = GemmaTower::text) {
    return GemmaEmbedEngine::load(model(), towers);
}

// A plain 40 by 30 picture. QImage picks the file format from the extension, so the path has to
// end in one it can write.
QString picture(const QString& path, Qt::GlobalColor colour = Qt::red) {
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(colour);
    EXPECT_TRUE(image.save(path));
    return path;
}

// One second of a 440 Hz tone made at 16 kHz by ffmpeg: 16,000 samples.
QString tone(const QString& path) {
    // Needs ffmpeg on the search path. waitForFinished also returns false when the program
    // couldn't start, and the exit code is then not looked at; the failure message carries
    // ffmpeg's own error output.
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), {"-v", "error", "-y", "-f", "lavfi", "-i",
                                            "sine=frequency=440:sample_rate=16000:duration=1", path});
    EXPECT_TRUE(ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0)
        << ffmpeg.readAllStandardError().toStdString();
    return path;
}

// The smoke test over `dir` with `options` stored (every other option removed), to its end.
SmokeRun smoke(const QString& dir, const QList<std::pair<QString, QVariant>>& options,
               GemmaEmbedEngine::SmokeHooks hooks = {}) {
    Defaults& d = Defaults::standard();
    // Removal comes before storing, so an option left by an earlier run can't affect this one. The
    // options stay stored after the run, until the next call clears them.
    for (const QString& key : kOptions) d.remove(key);
    for (const auto& [key, value] : options) d.set(key, value);
    // Capturing starts before the smoke test does, so lines printed before the event loop is
    // entered are kept as well.
    testing::internal::CaptureStdout();
    GemmaEmbedEngine::smokeAndExit(dir, std::move(hooks));
    SmokeRun run;
    // Blocks until the smoke test ends the event loop; the exit code it passes becomes the status.
    run.status = QCoreApplication::exec();
    // Reading the captured text also ends the capture, so it has to happen once per run and after
    // the loop. Skipping empty parts drops the piece after the last newline, and blank lines with
    // it, so the line counts in the tests are of lines with text.
    run.lines =
        QString::fromStdString(testing::internal::GetCapturedStdout()).split('\n', Qt::SkipEmptyParts);
    return run;
}

// JSON numbers come back as floats, so they can be compared for equality with an engine's vectors,
// provided the file holds enough digits to restore each float.
std::vector<float> floats(const json& j) {
    return j.get<std::vector<float>>();
}

// Equals the cosine for vectors of length one. The sum is kept in float and runs from the first
// element up, which matters because printed values are compared with it exactly. `b` must be at
// least as long as `a`.
float dot(const std::vector<float>& a, const std::vector<float>& b) {
    float s = 0;
    for (size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
    return s;
}

// Hidden temporaries left in `dir`.
QStringList hiddenFiles(const QString& dir) {
    // Without QDir::Hidden the listing would leave out dot files; with it both kinds are listed,
    // and the filter keeps the names that begin with a dot.
    return QDir(dir).entryList(QDir::Files | QDir::Hidden).filter(QRegularExpression(QStringLiteral("^\\.")));
}

TEST(EmbedSmoke, TheSequenceEmbedsTheThreeTextsAndFindsTheInstallerNearerTheDiskImage) {
    const SmokeRun run = smoke(model(), {});
    ASSERT_EQ(run.status, 0) << run.text();
    // Nine lines: the load, the text pass, three vectors, three rows of cosines and the sanity
    // check. The fixed indices below rely on this count.
    ASSERT_EQ(run.lines.size(), 9) << run.text();
    // Comparing the whole list with one line checks two things at once: a single line has this
    // form, and it stands at this place.
    EXPECT_EQ(run.matching("EMBED load \\d+\\.\\d\\ds"), QStringList{run.lines[0]});
    EXPECT_EQ(run.matching("EMBED text pass \\d+\\.\\d{3}s"), QStringList{run.lines[1]});

    // These must be the very texts the smoke test embeds, prompt prefixes included, since they are
    // both embedded here and looked for in the output.
    const std::vector<std::string> texts = {"task: search result | query: installer for an app",
                                            "title: none | text: Setup-2.0.dmg, disk image",
                                            "title: none | text: beach holiday photo"};
    const auto vectors = engine()->embed(texts, 768);
    for (int i = 0; i < 3; ++i) {
        QStringList first;
        for (int k = 0; k < 6; ++k) first << QString::asprintf("%.5f", double(vectors[size_t(i)][size_t(k)]));
        EXPECT_EQ(run.lines[2 + i], QStringLiteral("EMBED ") + QString::fromStdString(texts[size_t(i)]) +
                                        QStringLiteral(" -> [") + first.join(QStringLiteral(", ")) +
                                        QStringLiteral(" ...]"));
        QStringList row;
        for (int k = 0; k < 3; ++k)
            row << QString::asprintf("%.4f", double(dot(vectors[size_t(i)], vectors[size_t(k)])));
        EXPECT_EQ(run.lines[5 + i], QStringLiteral("EMBED cos[%1] ").arg(i) + row.join(' '));
    }
    const QRegularExpressionMatch sanity =
        QRegularExpression(QStringLiteral("^EMBED sanity installer~dmg (\\S+) > installer~beach (\\S+): OK$"))
            .match(run.lines[8]);
    ASSERT_TRUE(sanity.hasMatch()) << run.lines[8].toStdString();
    // Printed in the shortest form that reads back as the same float.
    EXPECT_EQ(sanity.captured(1).toFloat(), dot(vectors[0], vectors[1]));
    EXPECT_EQ(sanity.captured(2).toFloat(), dot(vectors[0], vectors[2]));
    // The order is checked on the reference engine's vectors too, so the test doesn't rest on the
    // run's own "OK".
    EXPECT_GT(dot(vectors[0], vectors[1]), dot(vectors[0], vectors[2]));
}

TEST(EmbedSmoke, TowersComeFromExactNamesAndAMissingOneEndsWithTheEnginesError) {
    const QString png = picture(TestEnv::freshDir(QStringLiteral("pictures")) + QStringLiteral("/a.png"));
    const QString wav = tone(TestEnv::freshDir(QStringLiteral("sounds")) + QStringLiteral("/tone.wav"));
    // The list "text, vision" fails on the picture because names are taken exactly: the space
    // makes the second name " vision", which is no tower. The other failing cases name a tower
    // list without the one that their file needs.
    struct Case {
        QString towers;
        bool image, audio;
        QString error;  // the last line's message; empty: the run passes
    } cases[] = {
        {"vision,audio", true, true, ""},
        {"audio", false, true, ""},
        {"audio", true, false, "Embedding model was loaded without vision"},
        {"text, vision", true, false, "Embedding model was loaded without vision"},
        {"vision", false, true, "Embedding model was loaded without audio"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.towers.toStdString());
        QList<std::pair<QString, QVariant>> options = {{"embedTowers", c.towers}};
        if (c.image) options.append({"embedImage", png});
        if (c.audio) options.append({"embedAudio", wav});
        const SmokeRun run = smoke(model(), options);
        EXPECT_EQ(run.status, c.error.isEmpty() ? 0 : 1) << run.text();
        EXPECT_EQ(run.starting("EMBED error: "),
                  c.error.isEmpty() ? QStringList() : QStringList{QStringLiteral("EMBED error: ") + c.error});
        // The error must also close the output: nothing is printed after the engine has refused.
        if (!c.error.isEmpty()) {
            EXPECT_EQ(run.lines.last(), QStringLiteral("EMBED error: ") + c.error);
        }
        if (c.error.isEmpty() && c.image) {
            EXPECT_EQ(run.starting("EMBED image pass ").size(), 1);
            EXPECT_EQ(run.starting("EMBED image -> [").size(), 1);
            EXPECT_EQ(run.starting("EMBED image~").size(), 3);
        }
        // The audio check fails at the first file, after decoding it.
        EXPECT_EQ(run.starting("EMBED audio tone.wav 1.00s (16000 samples, ").size(),
                  c.error.isEmpty() && c.audio ? 1 : 0);
    }
}

TEST(EmbedSmoke, AFolderWithoutAModelEndsWithTheLoadersError) {
    const QString empty = TestEnv::freshDir(QStringLiteral("nomodel"));
    std::string expected;
    try {
        // The message is taken from the loader itself, so this test doesn't repeat its wording. If
        // the load didn't throw, `expected` would stay empty and the assertion below would stop
        // the test.
        GemmaEmbedEngine::load(empty, GemmaTower::text);
    } catch (const std::exception& e) {
        expected = CoreError::describe(e).toStdString();
    }
    ASSERT_FALSE(expected.empty());
    const SmokeRun run = smoke(empty, {});
    EXPECT_EQ(run.status, 1);
    // The error is the whole output, so no load time is reported for a model that didn't load.
    EXPECT_EQ(run.lines, QStringList{QStringLiteral("EMBED error: ") + QString::fromStdString(expected)});
}

TEST(EmbedSmoke, TheAudioCheckWritesVectorsAndFeaturesOfEveryFile) {
    const QString dir = TestEnv::freshDir(QStringLiteral("audio"));
    const QString a = tone(dir + QStringLiteral("/tone.wav")), b = tone(dir + QStringLiteral("/again.wav"));
    const QString out = dir + QStringLiteral("/audio.json");
    // The doubled comma puts an empty entry between the two paths. Two files are expected below,
    // so empty entries have to be dropped rather than opened as files.
    const SmokeRun run =
        smoke(model(), {{"embedTowers", "audio"}, {"embedAudio", a + ",," + b}, {"embedAudioOut", out}});
    ASSERT_EQ(run.status, 0) << run.text();
    // The space at the end of the prefix matters: it keeps out the "EMBED audio~" lines, which
    // compare a file with a text.
    const QStringList heads = run.starting("EMBED audio ");
    ASSERT_EQ(heads.size(), 2);
    const QRegularExpression line(
        QStringLiteral("^EMBED audio tone\\.wav 1\\.00s \\(16000 samples, (\\d+) frames\\) \\d+\\.\\d{3}s$"));
    const QRegularExpressionMatch m = line.match(heads[0]);
    ASSERT_TRUE(m.hasMatch()) << heads[0].toStdString();
    EXPECT_TRUE(heads[1].startsWith(QStringLiteral("EMBED audio again.wav 1.00s")));
    EXPECT_EQ(run.lines.last(), QStringLiteral("EMBED wrote ") + out);

    // Each file against the four texts, in order, by the dot product of their vectors.
    auto audio = engine(GemmaTower::text | GemmaTower::audio);
    const std::vector<float> first = audio->embedAudio({a}, 768).at(0);
    const QStringList against = run.starting("EMBED audio~");
    // Two files times four texts. The first four lines belong to the first file, which is why the
    // loop compares them with its vector.
    ASSERT_EQ(against.size(), 8);
    const char* const queries[] = {"invoice", "beach music", "a pure sine tone", "hello world"};
    for (int i = 0; i < 4; ++i) {
        const QString prompt = QStringLiteral("task: search result | query: ") + queries[i];
        ASSERT_TRUE(against[i].startsWith(QStringLiteral("EMBED audio~") + prompt + ' '))
            << against[i].toStdString();
        // The prompt has spaces of its own, so the score is read as the last field, counted from
        // the end.
        EXPECT_EQ(against[i].section(' ', -1).toFloat(),
                  dot(first, audio->embed({prompt.toStdString()}, 768).at(0)));
    }

    const json written = json::parse(TestEnv::readFile(out).toStdString());
    EXPECT_EQ(written["files"], json({a.toStdString(), b.toStdString()}));
    EXPECT_EQ(floats(written["vectors"][0]), first);
    // The features are computed again from the decoded file. `valid` has one entry for each frame,
    // and `mel` is a flat run of frames times 128 values. Both files hold the same tone, so one
    // frame count serves for both shapes.
    const auto mel = GemmaEmbedEngine::logMel(GemmaEmbedEngine::decodeAudio(a));
    const int64_t frames = m.captured(1).toLongLong();
    EXPECT_EQ(frames, int64_t(mel.valid.size()));
    EXPECT_EQ(written["melShape"], json({{frames, 128}, {frames, 128}}));
    EXPECT_EQ(floats(written["mels"][0]), mel.mel);
    EXPECT_EQ(floats(written["vectors"][1]), audio->embedAudio({b}, 768).at(0));
    EXPECT_EQ(hiddenFiles(dir), QStringList());
}

TEST(EmbedSmoke, TheVectorsFileEmbedsEveryLineThatIsNotEmpty) {
    const QString dir = TestEnv::freshDir(QStringLiteral("vectors"));
    // Split at the newlines, this gives "beach photo", an empty line, three spaces, "disk image"
    // and more empty lines. The three spaces count as text and are embedded untrimmed, so three
    // entries are expected.
    const QString input =
        TestEnv::writeFile(dir + QStringLiteral("/lines.txt"), "beach photo\n\n   \ndisk image\n\n");
    const QString png = picture(dir + QStringLiteral("/a.png"), Qt::blue);
    const SmokeRun run =
        smoke(model(), {{"embedTowers", "vision"}, {"embedVectors", input}, {"embedImage", png}});
    ASSERT_EQ(run.status, 0) << run.text();
    EXPECT_EQ(run.lines.last(), QStringLiteral("EMBED wrote ") + input + QStringLiteral(".out.json"));
    const json written = json::parse(TestEnv::readFile(input + QStringLiteral(".out.json")).toStdString());
    auto e = engine(GemmaTower::text | GemmaTower::vision);
    const std::vector<std::string> lines = {"beach photo", "   ", "disk image"};
    const auto vectors = e->embed(lines, 768);
    ASSERT_EQ(written["vectors"].size(), 3u);
    ASSERT_EQ(written["tokens"].size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(floats(written["vectors"][i]), vectors[i]);
        EXPECT_EQ(written["tokens"][i].get<std::vector<int32_t>>(), e->tokens(lines[i]));
    }
    // The 70 has to agree with what the smoke test uses when no budget is stored; the benchmark
    // prints the same number as its default budget.
    EXPECT_EQ(floats(written["image"]), e->embedImages({GemmaEmbedEngine::loadImage(png)}, 768, 70).at(0));
    EXPECT_EQ(hiddenFiles(dir), QStringList());
}

// A benchmark folder: three pictures (sorted by code point, so "B" before "a") and a hidden one.
QString benchFolder() {
    const QString dir = TestEnv::freshDir(QStringLiteral("bench"));
    for (const char* name : {"c.png", "B.png", "a.png", ".hidden.png"}) picture(dir + '/' + name, Qt::green);
    return dir;
}

TEST(EmbedSmoke, TheBenchmarkHonoursItsCountsBatchesAndTextSwitch) {
    const QString folder = benchFolder();
    const QString dump = TestEnv::freshDir(QStringLiteral("dumps")) + QStringLiteral("/bench.json");
    // Four lines but two entries in the dump: the empty line is dropped, and the two "green" share
    // one key because the vectors are stored by query text.
    const QString queries = TestEnv::writeFile(
        TestEnv::freshDir(QStringLiteral("queries")) + QStringLiteral("/q.txt"), "green\n\ngreen\nred\n");
    struct Case {
        const char* name;
        QList<std::pair<QString, QVariant>> options;
        bool text;
        QString images;  // the "BENCH images" line's start; empty: none
        QStringList dumped;
        bool queries = false;
    } cases[] = {
        {"count 0", {{"embedBenchCount", 0}}, true, "", {}},
        {"negative count", {{"embedBenchCount", -3}, {"embedBenchText", false}}, false, "", {}},
        {"text off, batch 0, two pictures",
         {{"embedBenchText", false},
          {"embedBenchCount", 2},
          {"embedBenchBatch", 0},
          {"embedBenchBudget", 4},
          {"embedBenchQueries", queries}},
         false,
         "BENCH images 2 budget 4 batch 1: wall ",
         {folder + "/B.png", folder + "/a.png"},
         true},
        {"defaults",
         {{"embedBenchText", false}, {"embedBenchBudget", 4}},
         false,
         "BENCH images 3 budget 4 batch 16: wall ",
         {folder + "/B.png", folder + "/a.png", folder + "/c.png"}},
    };
    // A count of 0 or -3 gives neither an images line nor a dump. A count of 2 takes B.png and
    // a.png, the first two in sorted order, and a batch of 0 is raised to 1. With neither stored,
    // all three visible pictures go in batches of 16.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one dump path, so an earlier case's file would otherwise satisfy the
        // check for its existence below.
        QFile::remove(dump);
        QList<std::pair<QString, QVariant>> options = {
            {"embedTowers", "vision"}, {"embedBench", folder}, {"embedBenchDump", dump}};
        // The case's options come last. smoke() stores them in order, so a case could override one
        // of the common three.
        options.append(c.options);
        const SmokeRun run = smoke(model(), options);
        ASSERT_EQ(run.status, 0) << run.text();
        // The text part's two lines, whole, or none.
        const int lines = c.text ? 1 : 0;
        // Counted by prefix and again by full form: a line with a malformed number would pass the
        // first check and fail the second.
        EXPECT_EQ(run.starting("BENCH tokenize ").size(), lines);
        EXPECT_EQ(run.matching("BENCH tokenize 1024 docs: \\d+\\.\\d{3}s \\(avg \\d+\\.\\d tokens\\)").size(),
                  lines);
        EXPECT_EQ(run.starting("BENCH text ").size(), lines);
        EXPECT_EQ(run.matching("BENCH text 1024 docs in batches of 64: \\d+\\.\\d{3}s = \\d+ docs/s").size(),
                  lines);
        const QStringList images = run.starting("BENCH images ");
        EXPECT_EQ(images.size(), c.images.isEmpty() ? 0 : 1);
        if (!images.isEmpty()) {
            EXPECT_TRUE(images[0].startsWith(c.images)) << images[0].toStdString();
        }
        EXPECT_EQ(QFile::exists(dump), !c.dumped.isEmpty());
        if (c.dumped.isEmpty()) continue;
        EXPECT_EQ(run.starting("BENCH wrote "), QStringList{QStringLiteral("BENCH wrote ") + dump});
        const json written = json::parse(TestEnv::readFile(dump).toStdString());
        QStringList paths;
        // The JSON library keeps an object's keys sorted, so the paths come back in byte order,
        // "B.png" before "a.png". The expected lists must be written in that order.
        for (const auto& [path, v] : written["images"].items()) {
            paths << QString::fromStdString(path);
            EXPECT_EQ(v.size(), 768u);
        }
        EXPECT_EQ(paths, c.dumped);
        EXPECT_EQ(written.contains("queries"), c.queries);
        if (c.queries) {
            EXPECT_EQ(written["queries"].size(), 2u);
            // Benchmark queries are embedded as they stand, without the search prompt that the
            // audio check puts before its texts.
            EXPECT_EQ(floats(written["queries"]["red"]), engine()->embed({"red"}, 768).at(0));
        }
    }
}

// With no towers stored there is no vision, yet the run still exits with 0: the benchmark reports
// each picture as skipped and goes on, whereas a picture given through embedImage ends the run
// with an error.
TEST(EmbedSmoke, ABenchmarkWithoutTheVisionTowerSkipsEveryPicture) {
    const QString folder = benchFolder();
    const SmokeRun run = smoke(model(), {{"embedBench", folder}, {"embedBenchText", false}});
    ASSERT_EQ(run.status, 0) << run.text();
    EXPECT_EQ(run.starting("BENCH skipped "),
              QStringList({"BENCH skipped " + folder + "/B.png", "BENCH skipped " + folder + "/a.png",
                           "BENCH skipped " + folder + "/c.png"}));
    ASSERT_EQ(run.starting("BENCH images ").size(), 1);
    EXPECT_TRUE(run.starting("BENCH images ")[0].startsWith("BENCH images 0 budget 70 batch 16: "));
}

TEST(EmbedSmoke, TheRunnerBenchmarkTakesSlicesOf64OnTheGuiThread) {
    // Not pictures: the image path is a recording stand-in, and the plain benchmark takes none.
    const QString many = TestEnv::freshDir(QStringLiteral("many"));
    QStringList expected;
    // Even numbers get a capital and odd ones a small letter: X000, x001, X002 and so on. Sorting
    // by code point puts the 65 capitals first, while a sort that ignores case would mix the two,
    // so the expected order below tells them apart.
    for (int i = 0; i < 130; ++i) {
        const QString name =
            (i % 2 ? QStringLiteral("x%1") : QStringLiteral("X%1")).arg(i, 3, 10, QLatin1Char('0'));
        TestEnv::writeFile(many + '/' + name, "x");
    }
    TestEnv::writeFile(many + QStringLiteral("/.DS_Store"), "x");
    for (int i = 0; i < 130; i += 2)
        expected << many + QStringLiteral("/X%1").arg(i, 3, 10, QLatin1Char('0'));
    for (int i = 1; i < 130; i += 2)
        expected << many + QStringLiteral("/x%1").arg(i, 3, 10, QLatin1Char('0'));
    const QString hidden = TestEnv::freshDir(QStringLiteral("hidden"));
    TestEnv::writeFile(hidden + QStringLiteral("/.only"), "x");

    struct Case {
        QString folder;
        QList<qsizetype> slices;
        QString line;
    } cases[] = {{many, {64, 64, 2}, "BENCH runner images 129/130: "},
                 {hidden, {}, "BENCH runner images 0/0: "}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder.toStdString());
        QList<qsizetype> slices;
        QStringList seen;
        bool onGui = true;
        GemmaEmbedEngine::SmokeHooks hooks;
        hooks.runnerImages = [&](QStringList paths, std::shared_ptr<EmbedEngine> e,
                                 int64_t dim) -> QCoro::Task<std::vector<std::vector<float>>> {
            onGui = onGui && QThread::currentThread() == QCoreApplication::instance()->thread();
            EXPECT_EQ(dim, 512);
            EXPECT_TRUE(e != nullptr);
            slices << paths.size();
            seen << paths;
            // One path of the last slice gets no vector.
            std::vector<std::vector<float>> out(size_t(paths.size()), std::vector<float>(512, 0.5f));
            if (paths.size() < 64) out.back().clear();
            co_return out;
        };
        // The count of 0 holds back the plain benchmark alone: the runner still takes all 130
        // files.
        const SmokeRun run = smoke(model(),
                                   {{"embedBench", c.folder},
                                    {"embedBenchRunner", true},
                                    {"embedBenchText", false},
                                    {"embedBenchCount", 0}},
                                   std::move(hooks));
        ASSERT_EQ(run.status, 0) << run.text();
        EXPECT_TRUE(onGui);
        EXPECT_EQ(slices, c.slices);
        if (!c.slices.isEmpty()) {
            EXPECT_EQ(seen, expected);
        }
        const QStringList line = run.starting("BENCH runner images ");
        ASSERT_EQ(line.size(), 1);
        EXPECT_TRUE(line[0].startsWith(c.line)) << line[0].toStdString();
        // The pattern demands digits, so a rate that came out as "nan" or "inf" would fail here,
        // also for the folder without pictures.
        EXPECT_EQ(run.matching("BENCH runner images \\d+/\\d+: \\d+\\.\\d\\ds = \\d+\\.\\d\\d img/s"), line);
        if (c.slices.isEmpty()) {
            EXPECT_TRUE(line[0].endsWith(QStringLiteral(" = 0.00 img/s")));
        }
    }
}

TEST(EmbedSmoke, AGoldenFailureFailsTheRunThatPassedItsSanityCheck) {
    const std::vector<float> v = engine()->embed({"hello"}, 768).at(0);
    // Turning every sign round gives a cosine of -1 with the vector the engine makes, as far from
    // a match as a reference can be.
    std::vector<float> opposite = v;
    for (float& x : opposite) x = -x;
    struct Case {
        std::vector<float> reference;
        int status;
        QString mark;
    } cases[] = {{v, 0, "[PASS]"}, {opposite, 1, "[FAIL]"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mark.toStdString());
        // The extra braces make "texts" a list holding one object; with one pair fewer it would be
        // the object itself.
        const QString golden =
            TestEnv::writeFile(TestEnv::freshDir(QStringLiteral("golden")) + QStringLiteral("/golden.json"),
                               QByteArray::fromStdString(
                                   json{{"texts", {{{"input", "hello"}, {"vec768", c.reference}}}}}.dump()));
        const SmokeRun run = smoke(model(), {{"embedGolden", golden}});
        EXPECT_EQ(run.status, c.status) << run.text();
        // The sanity check must say OK in both cases, so that a status of 1 can come from the
        // golden comparison alone.
        const QStringList sanity = run.starting("EMBED sanity ");
        ASSERT_EQ(sanity.size(), 1);
        EXPECT_TRUE(sanity[0].endsWith(QStringLiteral(": OK")));
        EXPECT_TRUE(run.lines[run.lines.size() - 2].startsWith(c.mark + QStringLiteral(" text ")))
            << run.text();
        EXPECT_EQ(run.lines.last(),
                  c.status == 0 ? QStringLiteral("1/1 passed") : QStringLiteral("0/1 passed"));
    }
}

TEST(EmbedSmoke, FetchesTheTowersFromTheHubFirstAndRefusesABadRepositoryId) {
    HubServer server(model());
    GemmaEmbedEngine::SmokeHooks hooks;
    // Points the download at the local server, which serves the fixture's folder. The hooks are
    // copied into each run, not moved, because the second run needs the same address.
    hooks.hub.hub = server.address();
    const QString into = TestEnv::freshDir(QStringLiteral("fetched"));
    const SmokeRun run = smoke(into, {{"embedFetch", "org/bow"}, {"embedTowers", "text"}}, hooks);
    ASSERT_EQ(run.status, 0) << run.text();
    // The bytes fetched are the tensors' (the file adds the length and the header).
    QFile weights(into + QStringLiteral("/model.safetensors"));
    ASSERT_TRUE(weights.open(QIODevice::ReadOnly));
    // A safetensors file opens with eight bytes, the little-endian length of the JSON header that
    // follows, and the tensors fill the rest. With a header of 100 bytes, a file of 1,108 would
    // hold 1,000 bytes of tensors. Reading straight into an integer relies on a little-endian
    // machine.
    qint64 header = 0;
    ASSERT_EQ(weights.read(reinterpret_cast<char*>(&header), 8), 8);
    // One line for the finished file; the reports before it print nothing.
    EXPECT_EQ(
        run.starting("EMBED fetched "),
        QStringList{
            QStringLiteral("EMBED fetched model.safetensors %1 bytes").arg(weights.size() - 8 - header)});
    const QStringList download = run.matching("EMBED download \\d+\\.\\ds");
    ASSERT_EQ(download.size(), 1);
    // The load must come right after the download. value() gives an empty string when there is no
    // next line, so that case fails the check instead of reading past the end.
    EXPECT_TRUE(run.lines.value(run.lines.indexOf(download[0]) + 1).startsWith("EMBED load "));
    EXPECT_TRUE(run.lines.last().endsWith(QStringLiteral(": OK")));

    // Forgets the first run's requests, so the empty list below shows that the bad name was
    // refused before anything was asked of the server.
    server.requests.clear();
    const SmokeRun refused =
        smoke(TestEnv::freshDir(QStringLiteral("refused")), {{"embedFetch", "org/../bow"}}, hooks);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.lines,
              QStringList{QStringLiteral("EMBED error: Use a Hugging Face name like org/model")});
    EXPECT_TRUE(server.requests.isEmpty());
}

}  // namespace
