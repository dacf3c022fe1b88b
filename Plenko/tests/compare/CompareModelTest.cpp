// The compare sheet's model over an application state with the real encoders: the cards with
// their percentages, signs, colours, 95 % warning and "≈ "; the estimated size of a video
// preview; subtitles; the stored mode and the launch zoom; the zoom label and the pointer
// handlers (split drags from 490 and 484, clicks, flips, the Side by Side anchor); the
// settings that count as a change; and previews made with the image encoder: two updates
// leave one file, none is left after closing (also when the encode ends after it), and a
// failing preview ends its job failed.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTest>

#include "Activity.h"
#include "CompareModel.h"
#include "Fmt.h"
#include "MediaFixtures.h"
#include "MediaSettings.h"
#include "PrivateTemp.h"
#include "QuickLookState.h"
#include "ShrinkEngine.h"
#include "StateFixture.h"

namespace fake {
namespace {

MediaInfo facts(qint64 size, std::optional<double> duration = std::nullopt) {
    MediaInfo m;
    m.size = size;
    m.format = QStringLiteral("JPG");
    m.width = 400;
    m.height = 300;
    m.duration = duration;
    return m;
}

TEST(CompareCards, PercentSignColourWarningAndApproximation) {
    struct Case {
        const char* what;
        qint64 before, after;
        bool highlight, approx;
        const char* change;  // "" none
        bool good;
        bool warning;
    } cases[] = {
        {"equal sizes: minus 0, orange", 1000, 1000, true, false, "\u22120%", false, true},
        {"3 % smaller: orange", 1000, 970, true, false, "\u22123%", false, true},
        {"5 % smaller: green", 1000, 950, true, false, "\u22125%", true, false},
        {"exactly 95 %: no warning", 100000, 95000, true, false, "\u22125%", true, false},
        {"one byte over 95 %: warning, 4.999 % cut to 4", 100000, 95001, true, false, "\u22124%", false,
         true},
        {"73.6 % smaller reads as the list's 73 %", 1000, 264, true, false, "\u221273%", true, false},
        {"29 % smaller exactly: 29", 1000, 710, true, false, "\u221229%", true, false},
        {"larger by 2.5 %: +2", 1000, 1025, true, false, "+2%", false, true},
        {"larger: plus, orange", 1000, 1200, true, false, "+20%", false, true},
        {"first side empty: nothing", 0, 500, true, false, "", false, false},
        {"no saving: nothing", 1000, 400, false, false, "", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CompareCard card = CompareModel::card(QStringLiteral("After"), facts(c.after), c.after,
                                                    c.highlight, c.before, c.approx);
        EXPECT_EQ(card.title, QStringLiteral("AFTER"));
        EXPECT_TRUE(card.hasFacts);
        EXPECT_EQ(card.sizeText, Fmt::bytes(c.after));
        EXPECT_EQ(card.change, QString::fromUtf8(c.change));
        if (!card.change.isEmpty()) {
            EXPECT_EQ(card.changeGood, c.good);
        }
        EXPECT_EQ(!card.warning.isEmpty(), c.warning);
        EXPECT_EQ(card.facts, QStringLiteral("JPG \u00B7 400\u00D7300"));
    }
    EXPECT_EQ(CompareModel::card(QStringLiteral("After"), facts(960), 960, true, 1000, false).warning,
              QStringLiteral("Less than 5% smaller: Shrink would leave this file alone."));
    // An extrapolated video preview is marked, only on the highlighted card.
    EXPECT_EQ(CompareModel::card(QStringLiteral("After"), facts(900), 900, true, 1000, true).sizeText,
              QStringLiteral("\u2248 ") + Fmt::bytes(900));
    EXPECT_EQ(CompareModel::card(QStringLiteral("After"), facts(900), 900, false, 1000, true).sizeText,
              Fmt::bytes(900));
    // No facts yet: the dash.
    EXPECT_FALSE(CompareModel::card(QStringLiteral("Before"), std::nullopt, 5, false, 0, false).hasFacts);
    EXPECT_FALSE(
        CompareModel::card(QStringLiteral("After"), facts(5), std::nullopt, true, 0, false).hasFacts);
}

TEST(CompareCards, EstimatedAfter) {
    CompareTarget preview;
    preview.isVideo = true;
    CompareTarget finished = preview;
    finished.result = QStringLiteral("/r.mp4");
    // A 60 s original and its 6 s preview of 1 MB: about 10 MB for the whole film.
    EXPECT_EQ(CompareModel::estimate(preview, facts(50000000, 60), facts(1000000, 6)), 10000000);
    EXPECT_EQ(CompareModel::estimate(preview, facts(50000000, 4), facts(1000000, 4)), 1000000)
        << "shorter than the clip";
    EXPECT_EQ(CompareModel::estimate(preview, facts(50000000, 60), facts(1000000, 0)), 1000000)
        << "no duration";
    EXPECT_EQ(CompareModel::estimate(finished, facts(50000000, 60), facts(1000000, 6)), 1000000)
        << "a real result";
    CompareTarget photo;
    EXPECT_EQ(CompareModel::estimate(photo, facts(5000, 60), facts(1000, 6)), 1000);
    EXPECT_FALSE(CompareModel::estimate(preview, facts(5000), std::nullopt));
}

class CompareModelTest : public StateTest {
  protected:
    void SetUp() override {
        StateTest::SetUp();
        pictures = TestEnv::freshDir(QStringLiteral("pictures"));
    }

    QString picture(const QString& name, int w = 400, int h = 300, int seed = 1) {
        const QString path = pictures + QLatin1Char('/') + name;
        EXPECT_TRUE(fixtures::writeImage(path, fixtures::ramp(w, h, seed == 1 ? Qt::red : Qt::blue)));
        return path;
    }

    // A model for `target`, started, with its first side's facts loaded.
    std::unique_ptr<CompareModel> open(const CompareTarget& target, QSizeF area = QSizeF(1000, 600)) {
        auto m = std::make_unique<CompareModel>();
        m->setAppState(app.get());
        m->setSettings(&app.root().mediaSettings());
        m->setEngine(&app.root().shrinkMedia());
        m->setTarget(target);
        m->setViewBox(area);
        m->start();
        EXPECT_TRUE(QTest::qWaitFor([&] { return m->before().has_value(); }, 10000));
        return m;
    }

    CompareTarget pair() {
        CompareTarget t;
        t.original = picture(QStringLiteral("big.jpg"), 4000, 3000, 1);
        t.result = picture(QStringLiteral("small.jpg"), 400, 300, 2);
        return t;
    }

    MediaSettings& settings() { return app.root().mediaSettings(); }

    QStringList previews() const {
        return QDir(*PrivateTemp::diskFolder() + QStringLiteral("/corvane-preview")).entryList(QDir::Files);
    }

    QString pictures;
};

TEST_F(CompareModelTest, ResultPairTextsModeAndZoom) {
    start();
    const std::unique_ptr<CompareModel> m = open(pair());
    ASSERT_TRUE(QTest::qWaitFor([&] { return m->after().has_value(); }, 10000));
    EXPECT_EQ(m->title(), QStringLiteral("big.jpg"));
    EXPECT_EQ(m->subtitle(), QStringLiteral("Before and after"));
    EXPECT_TRUE(m->fileButtonsShown());
    EXPECT_FALSE(m->previewControlsShown());
    EXPECT_TRUE(m->panesShown());
    EXPECT_EQ(m->pixelSize(), QSizeF(4000, 3000)) << "both sides at the first side's size";
    EXPECT_EQ(m->firstCard().facts, QStringLiteral("JPG \u00B7 4000\u00D73000"));
    EXPECT_TRUE(m->secondCard().changeGood);
    EXPECT_EQ(m->arrowSymbol(), QStringLiteral("arrow.right"));
    EXPECT_EQ(m->firstBadge(), QStringLiteral("Before"));
    EXPECT_EQ(m->secondBadge(), QStringLiteral("After"));
    EXPECT_EQ(m->hint(), QStringLiteral("Pinch or Ctrl+scroll to zoom \u00B7 double-click for 100%"));

    // Zoom: the label counts device pixels; repeated zoom in stops at 3200 % on a 2x screen.
    m->setDisplayScale(2);
    EXPECT_EQ(m->zoomLabel(), QStringLiteral("Fit"));
    m->setPercent(2);
    EXPECT_EQ(m->zoomLabel(), QStringLiteral("200%"));
    EXPECT_TRUE(m->miniMapShown());
    EXPECT_EQ(m->hint(), QString()) << "the zoom hint goes once zoomed";
    for (int i = 0; i < 20; ++i) m->zoomBy(1.5);
    EXPECT_EQ(m->zoomLabel(), QStringLiteral("3200%"));
    m->zoomToFit();
    EXPECT_TRUE(m->atFit());

    // Split drags: from 490 the line moves (and stops at 0), from 484 the picture would pan.
    m->dragBy({490, 100}, {-50, 100}, -540, 0);
    EXPECT_EQ(m->split(), 0);
    m->clickAt({500, 100}, 1);
    EXPECT_EQ(m->split(), 0.5) << "a click moves the line";
    m->dragBy({484, 100}, {300, 100}, -184, 0);
    EXPECT_EQ(m->split(), 0.5);
    EXPECT_TRUE(m->atFit()) << "panning does nothing at fit";

    // A double click at 2 device pixels per point goes to 100 %, the second back to fit.
    m->clickAt({500, 300}, 2);
    EXPECT_EQ(m->zoomLabel(), QStringLiteral("100%"));
    m->clickAt({500, 300}, 2);
    EXPECT_TRUE(m->atFit());
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return m->paneRect() == m->zoom().rect(m->pixelSize(), m->paneBox()); }, 2000))
        << "the fit animation ends at the fitted picture";

    // Side by Side: stored, the pane is 499 wide, the right pane anchors like the left.
    m->setMode(CompareMode::sideBySide);
    EXPECT_EQ(store().string(QStringLiteral("compareMode")), QStringLiteral("Side by Side"));
    EXPECT_EQ(m->paneBox(), QSizeF(499, 600));
    m->zoomAt(2, {750, 300});
    const ZoomState right = m->zoom();
    m->zoomToFit();
    m->zoomAt(2, {249, 300});
    EXPECT_EQ(m->zoom(), right);
    m->zoomToFit();

    // Flip: one badge naming the side shown; clicks and Space flip.
    m->setMode(CompareMode::flip);
    EXPECT_EQ(m->firstBadge(), QStringLiteral("After"));
    EXPECT_EQ(m->secondBadge(), QString());
    EXPECT_EQ(m->hint(), QStringLiteral("Click or press Space to flip"));
    m->clickAt({10, 10}, 1);
    EXPECT_EQ(m->firstBadge(), QStringLiteral("Before"));
    EXPECT_TRUE(m->spaceKey());
    EXPECT_TRUE(m->showAfter());
    m->setMode(CompareMode::split);
    EXPECT_FALSE(m->spaceKey()) << "Space passes on outside Flip";

    // A result never shows "Settings changed".
    settings().setQuality(0.4);
    EXPECT_FALSE(m->settingsChanged());

    // The file buttons: the result in the file manager, both files in Quick Look.
    QStringList revealed;
    m->setRevealer([&](const QString& path) { revealed.append(path); });
    m->revealResult();
    EXPECT_EQ(revealed, QStringList{*m->result()});
    m->quickLookBoth();
    EXPECT_TRUE(QTest::qWaitFor([&] { return app->quickLook()->url().has_value(); }, 2000));
    EXPECT_EQ(app->quickLook()->url(), QUrl::fromLocalFile(*m->result()));

    // The sheet's owner clears its target as the sheet closes: the result is the user's file and
    // stays where it is.
    const QString result = *m->result();
    m->setTarget(CompareTarget());
    EXPECT_EQ(m->title(), QStringLiteral("big.jpg"));
    m->finish();
    EXPECT_TRUE(QFileInfo::exists(result));
}

TEST_F(CompareModelTest, StoredModeLaunchZoomAndSubtitle) {
    store({QStringLiteral("-compareZoom"), QStringLiteral("200")})
        .set(QStringLiteral("compareMode"), QStringLiteral("Side by Side"));
    start();
    CompareTarget t = pair();
    t.subtitle = QStringLiteral("Taken a second apart");
    t.savings = false;
    const std::unique_ptr<CompareModel> m = open(t);
    EXPECT_EQ(m->mode(), CompareMode::sideBySide);
    EXPECT_EQ(m->subtitle(), QStringLiteral("Taken a second apart"));
    EXPECT_EQ(m->arrowSymbol(), QStringLiteral("arrow.left.and.right"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return m->after().has_value(); }, 10000));
    EXPECT_TRUE(m->secondCard().change.isEmpty()) << "no saving: no percentage";
    EXPECT_TRUE(QTest::qWaitFor([&] { return m->zoomLabel() == QStringLiteral("200%"); }, 3000));

    store().set(QStringLiteral("compareMode"), QStringLiteral("Sideways"));
    EXPECT_EQ(open(pair())->mode(), CompareMode::split);
}

TEST_F(CompareModelTest, PreviewsAreReplacedAndRemoved) {
    start();
    settings().setImageFormat(MediaSettings::ImageFormat::jpeg);
    CompareTarget t;
    t.original = picture(QStringLiteral("photo.jpg"), 640, 480);
    const std::unique_ptr<CompareModel> m = open(t);
    EXPECT_TRUE(m->subtitle().startsWith(QStringLiteral("Preview with the current settings \u00B7 ")));
    EXPECT_EQ(m->subtitle(), QStringLiteral("Preview with the current settings \u00B7 ") +
                                 app.root().shrinkMedia().summary(t.original));
    EXPECT_TRUE(m->previewControlsShown());
    EXPECT_EQ(m->workingText(), QStringLiteral("Encoding a preview\u2026"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return m->result() && !m->working(); }, 30000));
    const QString first = *m->result();
    EXPECT_EQ(previews(), QStringList{QFileInfo(first).fileName()});
    EXPECT_TRUE(m->panesShown());
    EXPECT_FALSE(m->updateEnabled());
    const Activity::Job* job = app->activity()->jobs().isEmpty() ? nullptr : &app->activity()->jobs().first();
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(job->title, QStringLiteral("Encoding a preview"));
    EXPECT_EQ(job->detail, QStringLiteral("photo.jpg"));
    EXPECT_EQ(job->state, Activity::State::done);

    // Metadata and the output place do not count; quality does, and stays changed when set back.
    settings().setKeepMetadata(false);
    settings().setOutput(ShrinkOutput::replace);
    EXPECT_FALSE(m->settingsChanged());
    const double q = settings().values().quality;
    settings().setQuality(0.3);
    settings().setQuality(q);
    EXPECT_TRUE(m->settingsChanged());
    EXPECT_TRUE(m->updateEnabled());
    m->updatePreview();
    EXPECT_FALSE(m->updateEnabled()) << "off while encoding";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m->working(); }, 30000));
    EXPECT_FALSE(m->settingsChanged());
    settings().setMaxSide(320);
    EXPECT_TRUE(m->settingsChanged());
    m->updatePreview();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m->working(); }, 30000));
    EXPECT_EQ(m->after()->width, 320);
    EXPECT_EQ(previews(), QStringList{QFileInfo(*m->result()).fileName()}) << "two updates leave one file";
    EXPECT_NE(*m->result(), first);
    settings().setAudio(MediaSettings::Audio::k96);
    EXPECT_TRUE(m->settingsChanged());

    m->finish();
    EXPECT_TRUE(previews().isEmpty()) << "none after the sheet closed";
}

TEST_F(CompareModelTest, PreviewFinishingAfterCloseIsDeleted) {
    // A preview that was still being encoded when its sheet closed used to stay in the
    // temporary folder for ever; now it is deleted as it arrives.
    start();
    settings().setImageFormat(MediaSettings::ImageFormat::jpeg);
    CompareTarget t;
    t.original = picture(QStringLiteral("photo.jpg"), 1600, 1200);
    auto m = open(t);
    ASSERT_TRUE(m->working());
    m.reset();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !app->activity()->jobs().isEmpty() && app->activity()->jobs().first().finished; },
        30000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return previews().isEmpty(); }, 10000));
    EXPECT_TRUE(previews().isEmpty());

    // The start empties what an earlier run left.
    const QString folder = *PrivateTemp::diskFolder() + QStringLiteral("/corvane-preview");
    TestEnv::writeFile(folder + QStringLiteral("/left.jpg"), "old");
    app.reset();
    start();
    EXPECT_TRUE(previews().isEmpty());
}

TEST_F(CompareModelTest, FailingPreview) {
    start();
    CompareTarget t;
    t.original = TestEnv::writeFile(pictures + QStringLiteral("/notes.txt"), "text");
    const std::unique_ptr<CompareModel> m = open(t);
    ASSERT_TRUE(QTest::qWaitFor([&] { return m->failure().has_value(); }, 10000));
    EXPECT_EQ(*m->failure(), QStringLiteral("This kind of file can't be shrunk here"));
    EXPECT_FALSE(m->columnShown());
    EXPECT_FALSE(m->secondCard().hasFacts);
    EXPECT_EQ(app->activity()->jobs().first().state, Activity::State::failed);
    EXPECT_FALSE(m->updateEnabled()) << "until a setting changes";
    settings().setQuality(0.2);
    EXPECT_TRUE(m->updateEnabled());
}

TEST_F(CompareModelTest, PreviewControlsFollowTheFormats) {
    start();
    CompareTarget photo;
    photo.original = picture(QStringLiteral("photo.jpg"));
    auto m = std::make_unique<CompareModel>();
    m->setAppState(app.get());
    m->setSettings(&app.root().mediaSettings());
    m->setEngine(&app.root().shrinkMedia());
    m->setTarget(photo);
    settings().setImageFormat(MediaSettings::ImageFormat::png);
    EXPECT_FALSE(m->losslessShown()) << "PNG has no Lossless box";
    settings().setImageFormat(MediaSettings::ImageFormat::webp);
    EXPECT_TRUE(m->losslessShown());
    settings().setLossless(false);
    EXPECT_TRUE(m->qualityShown());
    m->setQuality(0.5);
    EXPECT_EQ(settings().values().quality, 0.5);

    CompareTarget film;
    film.original = pictures + QStringLiteral("/film.mov");
    film.isVideo = true;
    m->setTarget(film);
    EXPECT_EQ(m->workingText(), QStringLiteral("Encoding the first 6 seconds\u2026"));
    EXPECT_FALSE(m->losslessShown());
    EXPECT_TRUE(m->videoQualityShown());
    settings().setRate(MediaSettings::RateControl::vbr);
    EXPECT_FALSE(m->videoQualityShown());
    EXPECT_EQ(m->rateName(), QStringLiteral("Average bitrate (VBR)"));
}

}  // namespace
}  // namespace fake
