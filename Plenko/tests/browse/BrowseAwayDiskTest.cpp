// The Browse page's view over the fake core with a root on a disk that is not connected: the
// disk's folders are marked as the last scan's, the home's are not, and the mark follows the
// disk as it comes back. Pictures are saved beside the test binary (BrowseAwayDisk-*.png).
#include <gtest/gtest.h>

#include <atomic>

#include "BrowsePage.h"
#include "BrowseViewModel.h"
#include "BrowseWindow.h"
#include "QuickProbe.h"

namespace {

using json = nlohmann::json;

json awayFolder(const std::string& path, qint64 size, qint64 files) {
    return {
        {"path", path}, {"name", path.substr(path.rfind('/') + 1)}, {"size", size}, {"file_count", files}};
}

class BrowseAwayDisk : public browsefake::BrowseWindowTest {
  protected:
    void SetUp() override {
        BrowseWindowTest::SetUp();
        fake::state().answer = [this](const json& request) -> json {
            const std::string op = request.value("op", "");
            if (op == "roots") {
                json disk = awayFolder("/media/u/SAMPLES", 33000, 4);
                disk["disk"] = {{"top", "/media/u/SAMPLES"},
                                {"name", "SAMPLES"},
                                {"connected", connected.load()},
                                {"answers", true}};
                return {{"ok", json::array({awayFolder("/h", 9000000, 9), disk})}};
            }
            if (op == "folder") {
                const std::string path = request.value("path", "");
                return {{"ok",
                         {{"folder", awayFolder(path, 33000, 4)},
                          {"folders", json::array({awayFolder(path + "/Kicks", 33000, 4)})},
                          {"files", json::array()}}}};
            }
            return {{"error", "unknown op: " + op}};
        };
        start();
    }

    std::atomic<bool> connected{false};
};

// Browse listed an unplugged disk's folders as it lists any, and only a move of one said
// "SAMPLES isn't connected". The open folder of a disk that is away says so, and that nothing
// on it can go to the Trash; a folder of the home says nothing, nor the disk once it is back.
TEST_F(BrowseAwayDisk, AFolderOfADiskThatIsAwaySaysSo) {
    ASSERT_TRUE(loadWindow(browsefake::kBrowseViewWindow, "qrc:/Plenko/BrowseAwayHarness.qml"));
    auto* view = window->findChild<QQuickItem*>(QStringLiteral("browseView"));
    auto* vm = view ? view->property("viewModel").value<BrowseViewModel*>() : nullptr;
    ASSERT_NE(vm, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return vm->page() != nullptr; }, 2000));
    const QString away = QStringLiteral(
        "SAMPLES isn't connected: what you see is from its last scan, and nothing on it can go to the "
        "Trash until it is back.");

    vm->go(QStringLiteral("/media/u/SAMPLES/Library"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return vm->awayText() == away; }, 5000))
        << vm->awayText().toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return visible("awayBar") != nullptr; }, 5000));
    for (const QSize size : {QSize(1120, 720), QSize(1024, 700)}) {
        ASSERT_TRUE(QuickProbe::resizeTo(window, size));
        QQuickItem* label = visible("awayText");
        ASSERT_NE(label, nullptr);
        EXPECT_FALSE(label->property("truncated").toBool());
        EXPECT_LE(label->mapRectToScene(QRectF(0, 0, label->width(), label->height())).right(),
                  window->width() + 0.5);
        QuickProbe::save(window, QStringLiteral("BrowseAwayDisk-%1.png").arg(size.width()));
    }

    vm->go(QStringLiteral("/h"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return vm->awayText().isEmpty(); }, 5000));
    EXPECT_EQ(visible("awayBar"), nullptr);

    // Plugged in again: the disk's folders are its own once more (the mark of the disk's folder
    // opened before goes with the look at the next folder).
    vm->go(QStringLiteral("/media/u/SAMPLES"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return vm->awayText() == away; }, 5000));
    connected = true;
    vm->go(QStringLiteral("/media/u/SAMPLES/Kicks"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return vm->awayText().isEmpty(); }, 5000))
        << vm->awayText().toStdString();
    EXPECT_EQ(visible("awayBar"), nullptr);
}

}  // namespace
