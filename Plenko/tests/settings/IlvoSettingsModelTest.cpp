// The Ilvo tab's model: the status text, a model row's second line and controls, the progress
// line under an installation, when the custom Install may be pressed, and the scan setting and
// index revision it is handed.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "IlvoSettingsModel.h"
#include "StateFixture.h"

namespace {

using Kind = IlvoRunner::Kind;
using Controls = IlvoSettingsModel::Controls;

TEST(IlvoSettingsTab, StatusTexts) {
    const struct {
        IlvoRunner::Status status;
        int processed;
        const char* text;
    } cases[] = {
        {{Kind::idle, {}}, 5, "Ready"},
        {{Kind::notInstalled, {}}, 0, "Not installed"},
        {{Kind::installing, {}}, 0, "Installing…"},
        {{Kind::loading, {}}, 0, "Loading model…"},
        {{Kind::running, {}}, 1234, "Classifying (1234)"},
        {{Kind::done, {}}, 0, "Ready · last run classified 0"},
        {{Kind::failed, QStringLiteral("Use a Hugging Face name like org/model")},
         0,
         "Error: Use a Hugging Face name like org/model"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IlvoSettingsModel::statusText(c.status, c.processed), QString::fromUtf8(c.text)) << c.text;
}

TEST(IlvoSettingsTab, RowsAndLines) {
    IlvoCatalog::Model m{QStringLiteral("a/b"), QStringLiteral("A"), {}, {}, {}};
    EXPECT_EQ(IlvoSettingsModel::subtitle(m), QString());
    m.size = QStringLiteral("≈ 650 MB");
    EXPECT_EQ(IlvoSettingsModel::subtitle(m), QStringLiteral("≈ 650 MB"));
    m.detail = QStringLiteral("Default.");
    m.license = QStringLiteral("Apache-2.0");
    EXPECT_EQ(IlvoSettingsModel::subtitle(m), QStringLiteral("Default. · Apache-2.0 · ≈ 650 MB"));

    // installing, chosen, downloaded → controls
    const struct {
        bool installing, chosen, downloaded;
        Controls controls;
    } rows[] = {
        {true, true, false, Controls::spinner},  {true, true, true, Controls::spinner},
        {true, false, true, Controls::use},      {true, false, false, Controls::install},
        {false, true, true, Controls::inUse},    {false, false, true, Controls::use},
        {false, true, false, Controls::install},
    };
    for (const auto& r : rows)
        EXPECT_EQ(IlvoSettingsModel::controls(r.installing, r.chosen, r.downloaded), r.controls)
            << r.installing << r.chosen << r.downloaded;

    EXPECT_EQ(IlvoSettingsModel::lastLine(QString()), QStringLiteral("Downloading…"));
    EXPECT_EQ(IlvoSettingsModel::lastLine(QStringLiteral("\n\n")), QStringLiteral("Downloading…"));
    EXPECT_EQ(IlvoSettingsModel::lastLine(QStringLiteral("Downloading a…\nDownloading b…\n\n")),
              QStringLiteral("Downloading b…"));

    IlvoSettingsModel model;  // no state: never busy
    EXPECT_FALSE(model.canInstallCustom(QStringLiteral("org")));
    EXPECT_TRUE(model.canInstallCustom(QStringLiteral("org/model")));
    EXPECT_TRUE(model.canInstallCustom(QStringLiteral(" a b / c ")));
}

// The switch reads and writes the scan settings it is handed and follows a change made
// elsewhere; forgetting raises the handed revision, also when the core refuses.
class IlvoSettingsWiring : public fake::StateTest {};

TEST_F(IlvoSettingsWiring, TheSwitchAndTheRevisionAreTheHandedOnes) {
    fake::state().answer = [](const fake::json& r) -> fake::json {
        if (r["op"] == "ilvo_clear") return {{"error", "database is locked"}};
        return {{"ok", fake::json::object()}};
    };
    start();
    ScanSettings* scan = app->scanSettings();
    IndexRevision* revision = app->indexRevision();
    IlvoSettingsModel model;
    model.setIlvo(&app.root().ilvo());
    model.setScanSettings(scan);
    model.setIndexRevision(revision);
    EXPECT_EQ(model.scanSettings(), scan);
    EXPECT_EQ(model.indexRevision(), revision);

    QSignalSpy changed(&model, &IlvoSettingsModel::changed);
    scan->setIlvoAuto(true);
    EXPECT_TRUE(model.autoRun());
    EXPECT_FALSE(changed.isEmpty()) << "a change made elsewhere shows";
    model.setAutoRun(false);
    EXPECT_FALSE(scan->ilvoAuto());

    const qint64 before = revision->value();
    model.forget();
    ASSERT_TRUE(QTest::qWaitFor([&] { return revision->value() == before + 1; }, 5000));
    EXPECT_EQ(fake::requestsOf("ilvo_clear").size(), 1u);

    // Without scan settings the switch is off and writes nowhere.
    model.setScanSettings(nullptr);
    EXPECT_FALSE(model.autoRun());
    model.setAutoRun(true);
    EXPECT_FALSE(scan->ilvoAuto());
}

}  // namespace
