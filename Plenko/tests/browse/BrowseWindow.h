// A test window made from QML over the application state of the Browse tests (BrowseFakes.h),
// headless, with every QML warning collected: any warning fails the test.
#pragma once

#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <memory>

#include "BrowseFakes.h"

namespace browsefake {

// The visible item named `name` anywhere in the visual tree below `root` (popups included).
inline QQuickItem* findVisible(QQuickItem* root, const QString& name) {
    if (!root) return nullptr;
    if (root->objectName() == name && root->isVisible()) return root;
    for (QQuickItem* child : root->childItems())
        if (QQuickItem* found = findVisible(child, name)) return found;
    return nullptr;
}

// A 900 × 600 window over the state holding one Browse view of the QML type `type`, named
// `name`, whose selection is the window's `selected`; `properties` are QML lines of the view.
inline QByteArray viewWindow(const char* type, const char* name, const char* properties) {
    return QStringLiteral(R"(
import QtQuick
import QtQuick.Controls
import Plenko

ApplicationWindow {
    id: window
    required property AppState appState
    property var selected: []
    width: 900
    height: 600
    visible: true
    color: Theme.window

    %1 {
        objectName: "%2"
        anchors.fill: parent
        appState: window.appState
        selection: window.selected
        onSelectionEdited: (paths) => window.selected = paths
        %3
    }
}
)")
        .arg(QLatin1String(type), QLatin1String(name), QString::fromUtf8(properties))
        .toUtf8();
}

// A window of the Browse page over the state, 1000 x 700.
inline const char* const kBrowseViewWindow = R"(
import QtQuick
import QtQuick.Controls
import Plenko

ApplicationWindow {
    id: window
    required property AppState appState
    width: 1000
    height: 700
    visible: true
    color: Theme.window

    BrowseView {
        objectName: "browseView"
        anchors.fill: parent
        appState: window.appState
    }
}
)";

class BrowseWindowTest : public BrowseStateTest {
  protected:
    void SetUp() override {
        BrowseStateTest::SetUp();
        warnings = std::make_unique<TestEnv::WarningCollector>();
    }

    void TearDown() override {
        engine.reset();
        const QStringList seen = warnings->warnings();
        warnings.reset();
        EXPECT_TRUE(seen.isEmpty()) << seen.join(QLatin1Char('\n')).toStdString();
        BrowseStateTest::TearDown();
    }

    // Loads `qml` (a window with a required `appState`) over the started state as `url`;
    // true once the window is exposed.
    bool loadWindow(const QByteArray& qml, const char* url) {
        engine = std::make_unique<QQmlApplicationEngine>();
        app.provideViews(*engine);
        engine->addImportPath(QStringLiteral("qrc:/"));
        engine->setInitialProperties({{QStringLiteral("appState"), QVariant::fromValue(app.get())}});
        QObject::connect(engine.get(), &QQmlApplicationEngine::warnings,
                         [this](const QList<QQmlError>& errors) {
                             for (const QQmlError& e : errors) warnings->add(e.toString());
                         });
        engine->loadData(qml, QUrl(QString::fromLatin1(url)));
        if (engine->rootObjects().isEmpty()) return false;
        window = qobject_cast<QQuickWindow*>(engine->rootObjects().front());
        return window && QTest::qWaitForWindowExposed(window);
    }

    QQuickItem* visible(const char* name) const {
        return findVisible(window->contentItem(), QString::fromLatin1(name));
    }
    void click(QQuickItem* item) {
        ASSERT_NE(item, nullptr);
        QTest::mouseClick(window, Qt::LeftButton, {},
                          item->mapToScene(item->boundingRect().center()).toPoint());
        QTest::qWait(20);
    }

    std::unique_ptr<TestEnv::WarningCollector> warnings;
    std::unique_ptr<QQmlApplicationEngine> engine;
    QQuickWindow* window = nullptr;
};

}  // namespace browsefake
