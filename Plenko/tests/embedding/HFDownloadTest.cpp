// Downloading a model folder tower by tower from a local server on 127.0.0.1 that serves a
// generated checkpoint like the model hub does, in each way a server can answer a range.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <cstring>

#include "EmbedTestParts.h"
#include "GemmaEmbedEngine.h"
#include "HFDownload.h"
#include "HubServer.h"
#include "Safetensors.h"
#include "SafetensorsSubset.h"
#include "TestMain.h"

namespace {

const QString kRepo = QStringLiteral("org/embed");
const QString kCheckpoint = QStringLiteral("model.safetensors");

class HFDownloadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        EmbedFixture fx;
        fx.towers = {"text", "vision"};
        fx.singleFile = true;  // one checkpoint with both towers, as the hub holds it
        served = writeModel(fx);
        server = std::make_unique<HubServer>(served);
        hub.hub = server->address();
        into = TestEnv::freshDir(QStringLiteral("into"));
        QFile f(served + QLatin1Char('/') + kCheckpoint);
        f.open(QIODevice::ReadOnly);
        const QByteArray prefix = f.read(8);
        dataStart = 8 + qint64(SafetensorsSubset::le64(prefix));
    }

    // Runs the download of `towers` and returns its failure, or "none".
    std::string fetch(GemmaTowers towers) {
        return failure([&] {
            GemmaEmbedEngine::FileProgress report = [this](const QString& file, int64_t done, int64_t total) {
                QMutexLocker l(&lock);
                reports.append({file, done, total});
            };
            TestEnv::waitFor(GemmaEmbedEngine::download(kRepo, towers, into, report, hub));
        });
    }
    // The tower file's failure alone.
    std::string fetchTensors(const QString& file, GemmaTower tower) {
        return failure([&] {
            TestEnv::waitFor(
                hub.tensors(kRepo, kCheckpoint, into + QLatin1Char('/') + file,
                            [tower](const std::string& n) { return GemmaTowers(tower).owns(n); }));
        });
    }
    QStringList files() const {
        QStringList all;
        for (const QString& f : QDir(into).entryList(QDir::Files | QDir::Hidden)) all << f;
        for (const QString& f :
             QDir(into + QStringLiteral("/1_Pooling")).entryList(QDir::Files | QDir::Hidden))
            all << QStringLiteral("1_Pooling/") + f;
        return all;
    }
    QStringList rangesOfCheckpoint() const {
        QStringList out;
        for (int i = 0; i < server->requests.size(); ++i)
            if (server->requests[i].endsWith(kCheckpoint)) out << server->rangesAsked[i];
        return out;
    }
    // Every tensor of the tower in `file` holds the served checkpoint's bytes.
    void expectSameTensors(const QString& file, GemmaTower tower) {
        const auto source =
            ml::safetensors::File::open((served + QLatin1Char('/') + kCheckpoint).toStdString());
        const auto cut = ml::safetensors::File::open((into + QLatin1Char('/') + file).toStdString());
        size_t n = 0;
        for (const auto& [name, e] : source.entries()) {
            if (!GemmaTowers(tower).owns(name)) continue;
            ++n;
            ASSERT_TRUE(cut.entries().count(name)) << name;
            const auto& c = cut.entries().at(name);
            ASSERT_EQ(c.bytes, e.bytes) << name;
            EXPECT_EQ(std::memcmp(c.data, e.data, e.bytes), 0) << name;
        }
        EXPECT_EQ(cut.entries().size(), n);
        EXPECT_GT(n, 0u);
    }

    struct Report {
        QString file;
        int64_t done, total;
    };
    QString served, into;
    qint64 dataStart = 0;
    std::unique_ptr<HubServer> server;
    HFDownload hub;
    QMutex lock;
    QList<Report> reports;
};

}  // namespace

TEST_F(HFDownloadTest, TowersArriveAsRangesAndLoadLikeTheCheckpoint) {
    ASSERT_EQ(fetch(GemmaTower::vision), "none");  // vision alone brings the text tower first
    EXPECT_EQ(files(),
              (QStringList{".revision", "config.json", "model.safetensors", "model.vision.safetensors",
                           "tokenizer.json", "tokenizer_config.json", "1_Pooling/config.json"}));
    expectSameTensors(QStringLiteral("model.safetensors"), GemmaTower::text);
    expectSameTensors(QStringLiteral("model.vision.safetensors"), GemmaTower::vision);
    // Probe, header, then the towers' ranges: never the whole checkpoint.
    const QStringList ranges = rangesOfCheckpoint();
    ASSERT_GE(ranges.size(), 6);
    EXPECT_EQ(ranges[0], QStringLiteral("bytes=0-7"));
    EXPECT_EQ(ranges[1], QStringLiteral("bytes=8-%1").arg(dataStart - 1));
    EXPECT_FALSE(ranges.contains(QString()));
    EXPECT_EQ(server->agents.first(), QStringLiteral("Plenko"));

    // Progress counts the ranges' bytes per tower file and ends at (total, total).
    for (const QString& file :
         {QStringLiteral("model.safetensors"), QStringLiteral("model.vision.safetensors")}) {
        QList<Report> mine;
        for (const Report& r : reports)
            if (r.file == file) mine << r;
        ASSERT_FALSE(mine.isEmpty()) << file.toStdString();
        EXPECT_EQ(mine.last().done, mine.last().total);
        for (const Report& r : mine) EXPECT_LE(r.done, r.total);
    }

    // The folder loads with both towers and embeds like the served checkpoint.
    auto got = GemmaEmbedEngine::load(into, GemmaTower::text | GemmaTower::vision, 2);
    auto want = GemmaEmbedEngine::load(served, GemmaTower::text | GemmaTower::vision, 2);
    ASSERT_TRUE(got->cfg().vision);
    EXPECT_EQ(got->embed({"hi there"}, 24), want->embed({"hi there"}, 24));

    // Everything there: a second download asks for nothing.
    server->requests.clear();
    ASSERT_EQ(fetch(GemmaTower::vision), "none");
    EXPECT_TRUE(server->requests.isEmpty());
}

TEST_F(HFDownloadTest, TextOnlyMakesOneTowerFileAndResumeFetchesOnlyWhatIsMissingOrEmpty) {
    TestEnv::writeFile(into + QStringLiteral("/config.json"), "{\"kept\": true}");
    TestEnv::writeFile(into + QStringLiteral("/tokenizer.json"), QByteArray());
    ASSERT_EQ(fetch(GemmaTower::text), "none");
    EXPECT_EQ(TestEnv::readFile(into + QStringLiteral("/config.json")), "{\"kept\": true}");
    EXPECT_GT(QFileInfo(into + QStringLiteral("/tokenizer.json")).size(), 0);
    EXPECT_FALSE(QFile::exists(into + QStringLiteral("/model.vision.safetensors")));
    const QString at = QStringLiteral("/org/embed/resolve/") + server->head;
    EXPECT_FALSE(server->requests.contains(at + QStringLiteral("/config.json")));
    EXPECT_TRUE(server->requests.contains(at + QStringLiteral("/tokenizer.json")));
    EXPECT_TRUE(server->requests.contains(at + QStringLiteral("/1_Pooling/config.json")));
}

TEST_F(HFDownloadTest, AServerWithoutRangesGivesTheWholeCheckpointOnce) {
    const struct {
        HubServer::Ranges mode;
        qint64 from;
    } cases[] = {
        {HubServer::Ranges::ignore, 0},  // 200 to the probe
        {HubServer::Ranges::longer, 0},  // 9 bytes for 8
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.mode));
        QDir(into).removeRecursively();
        server->requests.clear();
        server->rangesAsked.clear();
        server->ranges = c.mode;
        server->rangesFrom = c.from;
        ASSERT_EQ(fetchTensors(QStringLiteral("model.vision.safetensors"), GemmaTower::vision), "none");
        expectSameTensors(QStringLiteral("model.vision.safetensors"), GemmaTower::vision);
        EXPECT_EQ(rangesOfCheckpoint(), (QStringList{QStringLiteral("bytes=0-7"), QString()}));
        EXPECT_EQ(files(), QStringList{QStringLiteral("model.vision.safetensors")});  // ".full" removed
    }
}

TEST_F(HFDownloadTest, RepliesThatAreNotTheRangeAskedForFailAndLeaveNothing) {
    const QString file = QStringLiteral("model.vision.safetensors");
    const std::string span = ".model.vision.safetensors.span";
    const struct {
        HubServer::Ranges mode;
        bool spans;  // the mode from the first tensor on, else from the header on
        std::string message;
    } cases[] = {
        {HubServer::Ranges::longer, false, "Couldn't read the header of model.safetensors"},
        {HubServer::Ranges::shorter, false, "Couldn't read the header of model.safetensors"},
        {HubServer::Ranges::wrongStart, false, "Download failed (206) for model.safetensors"},
        {HubServer::Ranges::wrongStart, true, "Download failed (206) for " + span},
        {HubServer::Ranges::ignore, true, "Download failed (200) for " + span},
        {HubServer::Ranges::shorter, true, "Range download of model.safetensors returned "},
        {HubServer::Ranges::longer, true, "Range download of model.safetensors returned "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        server->ranges = c.mode;
        server->rangesFrom = c.spans ? dataStart : 8;
        const std::string got = fetchTensors(file, GemmaTower::vision);
        EXPECT_EQ(got.substr(0, c.message.size()), c.message);
        EXPECT_TRUE(files().isEmpty()) << files().join(' ').toStdString();
    }
    server->ranges = HubServer::Ranges::shorter;
    server->rangesFrom = dataStart;
    EXPECT_NE(fetchTensors(file, GemmaTower::vision).find(", expected "), std::string::npos);

    server->ranges = HubServer::Ranges::honour;
    for (const int status : {404, 500}) {
        server->statusFor = {{kCheckpoint, status}};
        EXPECT_EQ(fetchTensors(file, GemmaTower::vision),
                  "Download failed (" + std::to_string(status) + ") for model.safetensors");
        EXPECT_TRUE(files().isEmpty());
    }
}

TEST_F(HFDownloadTest, HeaderLengthsUpToOneHundredMebibytesAreAskedFor) {
    const auto prefix = [](uint64_t n) {
        QByteArray b(8, '\0');
        for (int i = 0; i < 8; ++i) b[i] = char((n >> (8 * i)) & 0xff);
        return b;
    };
    server->virtualFiles[kCheckpoint] = prefix(104857599);
    // Asked for; this server has no such bytes.
    EXPECT_EQ(fetchTensors(QStringLiteral("model.safetensors"), GemmaTower::text),
              "Download failed (416) for model.safetensors");
    EXPECT_EQ(rangesOfCheckpoint(),
              (QStringList{QStringLiteral("bytes=0-7"), QStringLiteral("bytes=8-104857606")}));
    for (const uint64_t n : {uint64_t(104857600), uint64_t(0)}) {
        server->requests.clear();
        server->rangesAsked.clear();
        server->virtualFiles[kCheckpoint] = prefix(n);
        EXPECT_EQ(fetchTensors(QStringLiteral("model.safetensors"), GemmaTower::text),
                  "Couldn't read the header of model.safetensors");
        EXPECT_EQ(rangesOfCheckpoint(), QStringList{QStringLiteral("bytes=0-7")});
    }
    EXPECT_TRUE(files().isEmpty());
}

TEST_F(HFDownloadTest, RangesFollowRedirects) {
    server->redirected = {kCheckpoint};
    ASSERT_EQ(fetchTensors(QStringLiteral("model.safetensors"), GemmaTower::text), "none");
    expectSameTensors(QStringLiteral("model.safetensors"), GemmaTower::text);
    EXPECT_TRUE(server->requests.contains(QStringLiteral("/org/embed/resolve/main/model.safetensors?hop")));
    // The redirected request still asks for the range.
    for (int i = 0; i < server->requests.size(); ++i)
        if (server->requests[i].endsWith(QLatin1String("?hop"))) {
            EXPECT_FALSE(server->rangesAsked[i].isEmpty());
        }
}

// The fault: every request resolved "main" anew, so an install, or a resume, that spanned an
// update of the repository took some files, or some tensors, from one revision and the rest
// from the next. The commit is resolved once per model folder, kept in it, and every file and
// range is fetched at it.
TEST_F(HFDownloadTest, AnInstallAndItsResumeTakeEveryFileFromOneRevision) {
    // The repository's next revision: the same layout, other tensor bytes.
    const QString next = TestEnv::freshDir(QStringLiteral("next"));
    for (const QString& rel :
         {QStringLiteral("config.json"), QStringLiteral("tokenizer.json"),
          QStringLiteral("tokenizer_config.json"), QStringLiteral("1_Pooling/config.json"), kCheckpoint}) {
        QByteArray bytes = TestEnv::readFile(served + QLatin1Char('/') + rel);
        if (rel == kCheckpoint)
            for (qsizetype i = dataStart; i < bytes.size(); ++i) bytes[i] = char(bytes[i] ^ 0x5a);
        QDir().mkpath(QFileInfo(next + QLatin1Char('/') + rel).absolutePath());
        TestEnv::writeFile(next + QLatin1Char('/') + rel, bytes);
    }
    const QString first = server->head, second = QStringLiteral("0f1e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c");
    server->roots[second] = next;
    const auto allAt = [&](const QString& commit) {
        for (const QString& r : server->requests)
            if (!r.contains(QStringLiteral("/resolve/") + commit + QLatin1Char('/'))) return r.toStdString();
        return std::string("all");
    };

    // The update lands while the checkpoint's ranges are being fetched.
    server->onRequest = [&](const QString& target) {
        if (target.contains(kCheckpoint)) server->head = second;
    };
    ASSERT_EQ(fetch(GemmaTower::vision), "none");
    EXPECT_EQ(allAt(first), "all");
    expectSameTensors(QStringLiteral("model.safetensors"), GemmaTower::text);
    expectSameTensors(QStringLiteral("model.vision.safetensors"), GemmaTower::vision);
    EXPECT_EQ(TestEnv::readFile(HFDownload::revisionFile(into)).trimmed(), first.toLatin1());

    // An install that failed part way, resumed after the update: the rest comes from the
    // revision of what is already there, which needs no second lookup.
    server->onRequest = {};
    server->head = first;
    QDir(into).removeRecursively();
    server->revisionLookups.clear();
    server->statusFor = {{kCheckpoint, 500}};
    EXPECT_EQ(fetch(GemmaTower::vision), "Download failed (500) for model.safetensors");
    EXPECT_TRUE(QFile::exists(into + QStringLiteral("/config.json")));
    server->statusFor.clear();
    server->head = second;
    server->requests.clear();
    ASSERT_EQ(fetch(GemmaTower::vision), "none");
    EXPECT_EQ(allAt(first), "all");
    EXPECT_EQ(server->revisionLookups.size(), 1);
    expectSameTensors(QStringLiteral("model.vision.safetensors"), GemmaTower::vision);
}

// Ranges were checked by their length alone: a reply of the right length from another object
// was taken. Each reply that names its large-file object or its commit must name the listed
// SHA-256 and the pinned commit; the hub's answer without a commit is refused in words.
TEST_F(HFDownloadTest, RepliesNamingAnotherObjectOrCommitAreRefused) {
    const QString file = QStringLiteral("model.vision.safetensors");
    server->linkedEtag[kCheckpoint] = QByteArray(64, 'c');
    EXPECT_EQ(fetchTensors(file, GemmaTower::vision),
              "Download of model.safetensors does not match the hub's checksum");
    EXPECT_TRUE(files().isEmpty()) << files().join(' ').toStdString();
    server->linkedEtag.clear();

    const QString pinned = server->head;
    server->claimedCommit = QStringLiteral("0f1e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c");
    const auto pinnedFetch = [&](const QString& remote, const QString& to) {
        return failure([&] { TestEnv::waitFor(hub.file(kRepo, remote, to, {}, pinned)); });
    };
    EXPECT_EQ(pinnedFetch(QStringLiteral("config.json"), into + QStringLiteral("/config.json")),
              "Download of config.json does not match the hub's checksum");
    EXPECT_EQ(
        failure([&] {
            TestEnv::waitFor(hub.tensors(
                kRepo, kCheckpoint, into + QLatin1Char('/') + file,
                [](const std::string& n) { return GemmaTowers(GemmaTower::vision).owns(n); }, {}, pinned));
        }),
        "Download of model.safetensors does not match the hub's checksum");
    EXPECT_TRUE(files().isEmpty()) << files().join(' ').toStdString();
    server->claimedCommit.clear();
    EXPECT_EQ(pinnedFetch(QStringLiteral("config.json"), into + QStringLiteral("/config.json")), "none");

    server->revisionAnswer = "{\"id\": \"org/embed\"}";
    EXPECT_EQ(failure([&] { TestEnv::waitFor(hub.pin(kRepo, into)); }),
              "Couldn't read the hub's revision of org/embed");
    EXPECT_FALSE(QFile::exists(HFDownload::revisionFile(into)));
}

// Without a network the failure says so in words, not in curl's.
TEST_F(HFDownloadTest, NoConnectionIsSaidInWords) {
    server.reset();  // nothing listens on its port any more
    const auto fetchConfig = [&] {
        return failure([&] {
            TestEnv::waitFor(
                hub.file(kRepo, QStringLiteral("config.json"), into + QStringLiteral("/config.json")));
        });
    };
    EXPECT_EQ(fetchConfig(), "No connection to the model server");
    EXPECT_EQ(failure([&] { TestEnv::waitFor(hub.pin(kRepo, into)); }), "No connection to the model server");
    hub.hub = QStringLiteral("https://hub.invalid");
    EXPECT_EQ(fetchConfig(), "No connection to the model server");
    EXPECT_TRUE(files().isEmpty());
}

TEST(HFDownloadRepoTest, OnlyOwnerSlashNameIsARepository) {
    for (const char* id : {"org/model", "mlx-community/embeddinggemma-2-8bit", "a.b/c_d"})
        EXPECT_TRUE(HFDownload::validRepo(QString::fromUtf8(id))) << id;
    for (const char* id : {"a b/c", "noslash", "a/../b", "../x/y", "a--b/c", "a/b/c", "org/.hidden", ""})
        EXPECT_FALSE(HFDownload::validRepo(QString::fromUtf8(id))) << id;
}

// The fault: downloads carried no content check and no size cap: a server could send any
// bytes, of any length, and they were taken as the model's files. Each file is now written
// up to its listed size only and kept only with that size and, for large-file storage, the
// listed SHA-256; a checkpoint's ranges must lie inside its listed size.
TEST_F(HFDownloadTest, FilesAreTakenOnlyWithTheListedSizeAndDigest) {
    const QString config = into + QStringLiteral("/config.json");
    const auto fetchConfig = [&] {
        return failure([&] { TestEnv::waitFor(hub.file(kRepo, QStringLiteral("config.json"), config)); });
    };
    const qint64 size = QFileInfo(served + QStringLiteral("/config.json")).size();
    const struct {
        qint64 listed;
        std::string error;
    } sizes[] = {
        {size - 1, "Download of config.json returned " + std::to_string(size) + " bytes, expected " +
                       std::to_string(size - 1)},
        {size + 5, "Download of config.json returned " + std::to_string(size) + " bytes, expected " +
                       std::to_string(size + 5)},
    };
    for (const auto& c : sizes) {
        server->listedSize[QStringLiteral("config.json")] = c.listed;
        EXPECT_EQ(fetchConfig(), c.error);
        EXPECT_EQ(files(), QStringList{}) << "nothing is left of a refused file";
    }
    server->listedSize.clear();

    // A served file that is not the one listed, at the listed length.
    server->listedDigest[QStringLiteral("config.json")] = QByteArray(64, 'a');
    EXPECT_EQ(fetchConfig(), "Download of config.json does not match the hub's checksum");
    EXPECT_EQ(files(), QStringList{});
    server->listedDigest.clear();
    EXPECT_EQ(fetchConfig(), "none");
    EXPECT_EQ(TestEnv::readFile(config), TestEnv::readFile(served + QStringLiteral("/config.json")));

    // Not in the listing: refused as the hub refuses a missing file, before any request for it.
    server->missing.insert(QStringLiteral("tokenizer.json"));
    EXPECT_EQ(failure([&] {
                  TestEnv::waitFor(hub.file(kRepo, QStringLiteral("tokenizer.json"),
                                            into + QStringLiteral("/tokenizer.json")));
              }),
              "Download failed (404) for tokenizer.json");
    EXPECT_FALSE(server->requests.contains(QStringLiteral("/org/embed/resolve/main/tokenizer.json")));
    server->missing.clear();

    // A checkpoint listed shorter than its header says: no range beyond the listed end.
    server->listedSize[kCheckpoint] = dataStart + 16;
    EXPECT_EQ(fetchTensors(QStringLiteral("model.text.safetensors"), GemmaTower::text),
              "Couldn't read the header of model.safetensors");
    // Without ranges the whole checkpoint is fetched: then its listed digest decides.
    server->listedSize.clear();
    server->ranges = HubServer::Ranges::ignore;
    server->listedDigest[kCheckpoint] = QByteArray(64, 'b');
    EXPECT_EQ(fetchTensors(QStringLiteral("model.text.safetensors"), GemmaTower::text),
              "Download of model.safetensors does not match the hub's checksum");
}

// A long listing comes in pages: a file on a later page is found by following each page's
// "Link" to the next; a link to anywhere but the listing's own address is not followed, and the
// file then counts as missing.
TEST_F(HFDownloadTest, AListingInPagesIsReadToTheFileAndNeverElsewhere) {
    server->listingPage = 1;  // sorted by path: config.json, model.safetensors, tokenizer.json, ...
    const QString tokenizer = into + QStringLiteral("/tokenizer.json");
    EXPECT_EQ(
        failure([&] { TestEnv::waitFor(hub.file(kRepo, QStringLiteral("tokenizer.json"), tokenizer)); }),
        "none");
    EXPECT_EQ(TestEnv::readFile(tokenizer), TestEnv::readFile(served + QStringLiteral("/tokenizer.json")));
    EXPECT_GE(server->listings.size(), 3);
    EXPECT_TRUE(
        server->listings.last().endsWith(QStringLiteral("?cursor=%1").arg(server->listings.size() - 1)))
        << server->listings.last().toStdString();

    for (const QByteArray& elsewhere :
         {QByteArray("http://127.0.0.2:1/api/models/org/embed/tree/main?cursor=1"),
          server->address().toUtf8() + "/api/models/other/repo/tree/main?cursor=1",
          server->address().toUtf8() + "/api/models/org/embed/tree/main"}) {
        server->listings.clear();
        server->nextPageAt = elsewhere;
        QFile::remove(tokenizer);
        EXPECT_EQ(
            failure([&] { TestEnv::waitFor(hub.file(kRepo, QStringLiteral("tokenizer.json"), tokenizer)); }),
            "Download failed (404) for tokenizer.json")
            << elsewhere.constData();
        EXPECT_EQ(server->listings.size(), 1) << elsewhere.constData();
        EXPECT_FALSE(QFileInfo::exists(tokenizer));
    }
}
