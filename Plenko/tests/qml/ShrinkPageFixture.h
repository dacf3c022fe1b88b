// What the shrink page tests build on: an application state over the fake core and photo
// library whose media engine has one test encoder (photos, videos and audio by extension),
// and whose documents engine has one for PDFs, and a folder of fake tools that Tools::find
// searches instead of the machine's, so that the encoders' tools can come and go.
#pragma once

#include <QFile>
#include <QQmlApplicationEngine>
#include <QQuickWindow>

#include "../shrink/ShrinkFixture.h"
#include "../state/FakePhotosLibrary.h"
#include "Fmt.h"
#include "Permissions.h"
#include "QuickProbe.h"
#include "ShrinkEngine.h"
#include "StateFixture.h"
#include "Tools.h"

namespace fake {

class ShrinkPageTest : public StateTest {
  protected:
    void SetUp() override {
        StateTest::SetUp();
        toolDir = TestEnv::freshDir(QStringLiteral("tools"));
        Tools::overrideFolders(QStringList{toolDir});
        moreDeps = [this](AppRoot::Deps& deps) {
            deps.photos = &library;
            deps.shrinkEncoders = [this](ShrinkKind kind) {
                using shrinktest::TestEncoder;
                std::vector<std::unique_ptr<ShrinkEncoder>> list;
                auto make = [&](QStringList exts, bool heavy = false) {
                    auto e = std::make_unique<TestEncoder>(std::move(exts), heavy);
                    e->family = kind;
                    TestEncoder* raw = e.get();
                    list.push_back(std::move(e));
                    return raw;
                };
                if (kind == ShrinkKind::docs) {
                    pdfs = make({QStringLiteral("pdf")});
                    return list;
                }
                // Pictures are cut short, PNGs refused, WAVs fail and films are heavy.
                encoder = make({QStringLiteral("jpg"), QStringLiteral("heic")});
                make({QStringLiteral("png")})->mode = TestEncoder::Mode::refuse;
                make({QStringLiteral("wav")})->mode = TestEncoder::Mode::fail;
                films = make({QStringLiteral("mov"), QStringLiteral("mp4")}, true);
                return list;
            };
        };
    }

    void TearDown() override {
        StateTest::TearDown();
        Tools::overrideFolders(std::nullopt);
    }

    // Makes the named tools present (an executable file each) and the others absent.
    void tools(const QStringList& present) {
        for (const char* name : {"cjxl", "cwebp", "ffmpeg", "gs", "qpdf", "7zz", "zstd"}) {
            const QString path = toolDir + QLatin1Char('/') + QLatin1String(name);
            QFile::remove(path);
            if (present.contains(QLatin1String(name))) {
                TestEnv::writeFile(path, "#!/bin/sh\n");
                QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            }
        }
    }

    ShrinkEngine* media() const { return &app.root().shrinkMedia(); }
    ShrinkEngine* docs() const { return &app.root().shrinkDocs(); }

    // A file of `bytes` bytes in the test's folder.
    QString file(const QString& name, qint64 bytes = 1000) {
        const QString path = dir + QLatin1Char('/') + name;
        TestEnv::writeFile(path, QByteArray(bytes, 'x'));
        return path;
    }

    // The path of a photo-library original, which the engine queues as a Photos item.
    QString photoPath(const QString& uuid, const QString& ext) const {
        return dir + QStringLiteral("/Photos Library.photoslibrary/originals/") + uuid.left(1) +
               QLatin1Char('/') + uuid + QLatin1Char('.') + ext;
    }

    QString toolDir;
    FakePhotosLibrary library;
    shrinktest::TestEncoder* encoder = nullptr;  // pictures
    shrinktest::TestEncoder* films = nullptr;
    shrinktest::TestEncoder* pdfs = nullptr;
};

// A shrink page's view in a window of its own: `open()` shows the view of QML type `type`,
// named `name`, over the state; any QML warning fails the test, and both engines are stopped
// before the window goes.
class ShrinkViewTest : public ShrinkPageTest {
  protected:
    ShrinkViewTest(const char* type, const char* name) : m_type(type), m_name(name) {}

    void SetUp() override {
        ShrinkPageTest::SetUp();
        warnings = std::make_unique<TestEnv::WarningCollector>();
    }

    void TearDown() override {
        if (app) {
            media()->stop();
            docs()->stop();
            EXPECT_TRUE(QTest::qWaitFor([&] { return !media()->running() && !docs()->running(); }, 10000));
        }
        window.reset();
        engine.reset();
        ShrinkPageTest::TearDown();
        EXPECT_TRUE(warnings->warnings().isEmpty())
            << warnings->warnings().join(QLatin1Char('\n')).toStdString();
        warnings.reset();
    }

    QQuickWindow* open(QSize size) {
        if (!app) start();
        engine = std::make_unique<QQmlApplicationEngine>();
        app.provideViews(*engine);
        const QByteArray type(m_type), name(m_name);
        window.reset(QuickProbe::showHost(
            *engine,
            "import QtQuick\nimport Plenko\nWindow { id: host; required property "
            "AppState appState\n  color: Theme.window\n  " +
                type + " { objectName: \"" + name + "\"; appState: host.appState; anchors.fill: parent } }",
            QString::fromLatin1(type) + QStringLiteral("Host.qml"), app.get(), size));
        return window.get();
    }

    bool shown(const char* name) {
        QQuickItem* i = QuickProbe::find(window.get(), name);
        return i && i->isVisible();
    }
    bool enabled(const char* name) { return QuickProbe::find(window.get(), name)->isEnabled(); }

    std::unique_ptr<TestEnv::WarningCollector> warnings;
    std::unique_ptr<QQmlApplicationEngine> engine;
    std::unique_ptr<QQuickWindow> window;

  private:
    const char* m_type;
    const char* m_name;
};

}  // namespace fake
