// The similar-photo search with the real fingerprints over screenshots that differ only in their
// colours and a word or two (phone and desktop screens of one layout over gradients of other
// colours, at several sizes), which are no copies of each other, beside bursts of photos (the
// same scene moments apart: moved a little, exposed otherwise, new noise) and copies of one
// screenshot, a burst in which the light warmed and a photo edited warmer, which are.
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QTest>

#include "../media/MediaFixtures.h"
#include "Bursts.h"
#include "FakeMediaIndex.h"
#include "Fingerprints.h"
#include "LowDetail.h"
#include "SimilarFinder.h"
#include "TestMain.h"

namespace {

struct Screens {
    QSize size;
    int firstHue;  // the screens' gradients run from this hue on, in steps of hueStep
    int hueStep;
};

// Phones and desktops, each size in colours of its own (a screen at another size in the same
// colours would be a smaller copy of it).
const Screens kScreens[] = {
    {{1080, 2400}, 200, 18}, {{720, 1600}, 0, 14}, {{1920, 1080}, 200, 18}, {{1440, 900}, 0, 14}};

QImage screen(const Screens& s, int k) {
    const int hue = s.firstHue + k * s.hueStep;
    return lowdetail::chatScreen(QColor::fromHsv(hue % 360, 160, 120),
                                 QColor::fromHsv((hue + 40) % 360, 110, 225), k + 1, s.size);
}

class ScreensAndBursts : public ::testing::Test {
  protected:
    void SetUp() override {
        fake::state().reset();
        fake::state().answer = [this](const fake::json& r) { return index.answer(r); };
        dir = TestEnv::freshDir(QStringLiteral("screens-bursts"));
    }
    void TearDown() override { fake::state().reset(); }

    QString add(const QString& name, const QImage& picture, int quality = 90) {
        const QString path = dir + QLatin1Char('/') + name;
        EXPECT_TRUE(picture.save(path, nullptr, name.endsWith(QLatin1String(".png")) ? -1 : quality))
            << name.toStdString();
        index.files.push_back({++id, path.toStdString(), "image", QFileInfo(path).size()});
        return path;
    }

    // The groups of a search at `threshold` (see fake::groupNames).
    QList<QStringList> groupsAt(double threshold) {
        SimilarFinder finder(fake::core(), {});
        finder.setThreshold(threshold);
        finder.run(false);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !finder.running(); }, 60000));
        return fake::groupNames(finder.groups());
    }

    fake::MediaIndex index;
    QString dir;
    qint64 id = 0;
};

}  // namespace

TEST_F(ScreensAndBursts, ScreensInOtherColoursStayApartWhileBurstsAndCopiesGroup) {
    for (const Screens& s : kScreens) {
        std::optional<Fingerprints::FeaturePrint> before;
        for (int k = 0; k < 5; ++k) {
            const QString name =
                QStringLiteral("Screenshot_%1x%2_%3.png").arg(s.size.width()).arg(s.size.height()).arg(k);
            const Fingerprints::Decoded d = Fingerprints::hashImage(add(name, screen(s, k)));
            ASSERT_TRUE(d.print) << name.toStdString();
            // Neighbours in the table look alike to the print alone: what keeps them apart is
            // the search's check of the colours.
            if (before) {
                EXPECT_LT(Fingerprints::distance(*before, *d.print), 0.45f) << name.toStdString();
            }
            before = d.print;
        }
    }
    // Copies of one screenshot: saved again as a JPEG and at half its size.
    const QImage shot = screen(kScreens[0], 7);
    add(QStringLiteral("shot.png"), shot);
    add(QStringLiteral("shot.jpg"), shot, 85);
    add(QStringLiteral("shot-half.png"),
        shot.scaled(shot.size() / 2, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));

    // Bursts of four frames: two photos of shapes and a sea view.
    const std::pair<QString, QImage> scenes[] = {{QStringLiteral("park"), fixtures::scene(5, 2400, 1800)},
                                                 {QStringLiteral("street"), fixtures::scene(9, 2400, 1800)},
                                                 {QStringLiteral("sea"), bursts::seaView(2400, 1800)}};
    QList<QStringList> expected;
    for (const auto& [name, scene] : scenes) {
        QStringList frames;
        for (int k = 0; k < 4; ++k) {
            frames.append(QStringLiteral("%1-%2.jpg").arg(name).arg(k));
            add(frames.last(), bursts::frame(scene, k, {1600, 1200}));
        }
        expected.append(frames);
    }
    expected.append(
        {QStringLiteral("shot-half.png"), QStringLiteral("shot.jpg"), QStringLiteral("shot.png")});
    // Two frames of a plain scene between which the light warmed: the view moved, so the other
    // colours are the light's. And a textured photo edited warmer, which is the same photo.
    const QImage square = fixtures::scene(10, 2400, 1800);
    add(QStringLiteral("square-0.jpg"), bursts::frame(square, 0, {1600, 1200}));
    add(QStringLiteral("square-1.jpg"), bursts::warmer(bursts::frame(square, 1, {1600, 1200}), 0.1));
    expected.append({QStringLiteral("square-0.jpg"), QStringLiteral("square-1.jpg")});
    const QImage lawn = bursts::texturedScene(fixtures::scene(6, 1600, 1200));
    add(QStringLiteral("lawn.jpg"), lawn);
    add(QStringLiteral("lawn-warm.jpg"), bursts::warmer(lawn, 0.15));
    expected.append({QStringLiteral("lawn-warm.jpg"), QStringLiteral("lawn.jpg")});
    std::sort(expected.begin(), expected.end());

    for (double threshold : {0.45, 0.7}) {
        SCOPED_TRACE(threshold);
        index.cache.clear();
        EXPECT_EQ(groupsAt(threshold), expected);
        EXPECT_EQ(groupsAt(threshold), expected) << "again, from the prints the first search stored";
    }
}
