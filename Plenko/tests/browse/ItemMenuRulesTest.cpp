// Rules made from the item menu, end to end on the real core: a name with glob characters or
// a trailing space gets a rule that covers that item and not its look-alike neighbours.
#include <gtest/gtest.h>

#include <QDir>

#include "BrowseFakes.h"
#include "Core.h"
#include "ItemMenuModel.h"
#include "Rule.h"

namespace {

class ItemMenuRulesTest : public browsefake::BrowseStateTest {
  protected:
    void SetUp() override {
        BrowseStateTest::SetUp();
        core.open(dir + QStringLiteral("/index.sqlite"));
        auto shrink = moreDeps;
        moreDeps = [this, shrink](AppRoot::Deps& deps) {
            shrink(deps);
            deps.core = &core;
        };
        start();
    }

    RuleTest test(const QString& path) {
        nlohmann::json request = {{"op", "rule_test"}, {"path", path}};
        return TestEnv::waitFor(core.query<RuleTest>(std::move(request)));
    }

    // Runs the protect-submenu entry that begins with `label` and waits for its toast.
    void addFromMenu(const BrowserItem& item, const QString& label) {
        ItemMenuModel m(app.get(), item, {}, {item}, false, {});
        app->clearToast();
        for (const MenuEntry& e : m.protect())
            if (!e.divider && e.label.startsWith(label)) m.trigger(e.index);
        ASSERT_TRUE(QTest::qWaitFor([&] { return app->hasToast() || app->hasError(); }, 5000));
        ASSERT_FALSE(app->hasError()) << app->errorText().toStdString();
    }

    static BrowserItem folder(const QString& path) {
        BrowserItem i;
        i.path = path;
        i.name = path.section(QLatin1Char('/'), -1);
        i.kind = QStringLiteral("folder");
        i.isFolder = true;
        return i;
    }

    Core core{CoreApi::real()};
};

TEST_F(ItemMenuRulesTest, EscapedNamesHitTheItemOnly) {
    // The pattern "~/Photos [2019]" as glob text is the class [2019] after "Photos ": it
    // would cover "Photos 2" and miss the folder itself.
    addFromMenu(folder(home + QStringLiteral("/Photos [2019]")), QStringLiteral("Never suggest trashing"));
    EXPECT_TRUE(test(home + QStringLiteral("/Photos [2019]")).isProtected);
    EXPECT_TRUE(test(home + QStringLiteral("/Photos [2019]/a.jpg")).isProtected);
    EXPECT_FALSE(test(home + QStringLiteral("/Photos 2")).isProtected);

    // A trailing space survives the core's trimming.
    addFromMenu(folder(home + QStringLiteral("/Trip ")), QStringLiteral("Don't scan"));
    EXPECT_TRUE(test(home + QStringLiteral("/Trip /x.mov")).excluded);
    EXPECT_FALSE(test(home + QStringLiteral("/Trip/x.mov")).excluded);
    EXPECT_FALSE(test(home + QStringLiteral("/Trips/x.mov")).excluded);

    BrowserItem file = folder(home + QStringLiteral("/a/notes.t*t"));
    file.isFolder = false;
    file.kind = QStringLiteral("document");
    addFromMenu(file, QStringLiteral("Always flag"));
    EXPECT_TRUE(test(home + QStringLiteral("/b/c.t*t")).flagged);
    EXPECT_FALSE(test(home + QStringLiteral("/b/c.txt")).flagged);
}

}  // namespace
