// A settings picker's rows that are shown as unavailable (a tool is missing) can be picked in
// no way: both forms refuse them, and the arrow keys on the closed box step over them.
#include <QTest>

#include "DocSettingsForm.h"
#include "MediaSettingsForm.h"
#include "ShrinkPageFixture.h"

namespace fake {
namespace {

// Chooses every disabled row of each picker; none may change what the picker shows. Returns how
// many disabled rows there were.
template <class Form>
int chooseEveryDisabledRow(Form& form, const QStringList& pickers) {
    int disabled = 0;
    for (const QString& picker : pickers) {
        const QVariantList rows = form.rows(picker);
        for (int i = 0; i < rows.size(); ++i) {
            if (rows[i].toMap().value(QStringLiteral("enabled")).toBool()) continue;
            ++disabled;
            const int before = form.current(picker);
            form.choose(picker, i);
            EXPECT_EQ(form.current(picker), before) << picker.toStdString() << " row " << i;
        }
    }
    return disabled;
}

TEST_F(ShrinkPageTest, NeitherFormStoresADisabledRow) {
    start();
    tools({});
    MediaSettingsForm media;
    media.setSettings(&app.root().mediaSettings());
    media.setEngine(&app.root().shrinkMedia());
    EXPECT_GE(chooseEveryDisabledRow(media, {QStringLiteral("imageFormat"), QStringLiteral("videoFormat"),
                                             QStringLiteral("audioFormat"), QStringLiteral("rate"),
                                             QStringLiteral("speed"), QStringLiteral("audio")}),
              4);
    DocSettingsForm docs;
    docs.setSettings(&app.root().docSettings());
    docs.setEngine(&app.root().shrinkDocs());
    EXPECT_GE(chooseEveryDisabledRow(docs, {QStringLiteral("pdf"), QStringLiteral("office"),
                                            QStringLiteral("archive"), QStringLiteral("text")}),
              1);
}

TEST_F(ShrinkPageTest, TheArrowKeysStepOverADisabledRow) {
    start();
    tools({QStringLiteral("cwebp")});  // JPEG XL needs cjxl: its row is disabled
    MediaSettings& s = app.root().mediaSettings();
    s.setImageFormat(MediaSettings::ImageFormat::keep);
    QQmlApplicationEngine engine;
    app.provideViews(engine);
    std::unique_ptr<QQuickWindow> window(QuickProbe::showHost(
        engine,
        "import QtQuick\nimport Plenko\nWindow { id: host; required property AppState appState\n"
        "  MediaSettingsForm { id: theForm; settings: AppServices.mediaSettings }\n"
        "  SettingsPicker { objectName: \"imagePicker\"; width: 360; title: \"Format\"; form: theForm;"
        " picker: \"imageFormat\" } }",
        QStringLiteral("PickerHost.qml"), app.get(), QSize(400, 120)));
    ASSERT_NE(window, nullptr);
    window->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    QQuickItem* box = QuickProbe::find(window.get(), "pickerBox");
    ASSERT_NE(box, nullptr);
    box->forceActiveFocus();
    ASSERT_TRUE(QTest::qWaitFor([box] { return box->hasActiveFocus(); }, 5000));

    // "Keep format" (row 1), then Down: JPEG XL (row 2) is skipped for the next row.
    const QList<MediaSettings::ImageFormat> cases = allCases<MediaSettings::ImageFormat>();
    ASSERT_EQ(cases[2], MediaSettings::ImageFormat::jxl);
    QTest::keyClick(window.get(), Qt::Key_Down);
    EXPECT_EQ(s.values().imageFormat, cases[3]);
    QTest::keyClick(window.get(), Qt::Key_Up);
    EXPECT_EQ(s.values().imageFormat, MediaSettings::ImageFormat::keep);
    for (int i = 0; i < cases.size() + 2; ++i) {
        QTest::keyClick(window.get(), Qt::Key_Down);
        EXPECT_NE(s.values().imageFormat, MediaSettings::ImageFormat::jxl) << "after " << i + 1 << " Down";
    }
    EXPECT_EQ(s.values().imageFormat, cases.last());
}

}  // namespace
}  // namespace fake
