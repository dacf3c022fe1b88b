// The trash confirmation's check over the fake core, which answers what the core would say of
// the request's paths: how the protected ones are counted when one reason covers another.
#include <gtest/gtest.h>

#include <QTest>

#include "StateFixture.h"
#include "TrashConfirmModel.h"

namespace {

using fake::json;

class TrashConfirmCheck : public fake::StateTest {};

// A path that a system folder and a rule the index was seeded with both protect is listed by the
// core under both. Counted under both, one file read "1 of these is protected by a built-in rule
// (Version control). 1 of these lies in a system folder…" and the user's own exceptions came out
// one short. It counts once, as a system folder's.
TEST_F(TrashConfirmCheck, APathOfASystemFolderThatASeededRuleCoversTooCountsOnce) {
    const std::string pack = "/srv/repo/.git/objects/pack/pack-1.pack";
    const std::string kept = "/h/Keep/a.txt";
    {
        QMutexLocker l(&fake::state().lock);
        fake::state().answer = [pack, kept](const json& r) -> json {
            const std::string op = r.value("op", "");
            if (op == "rule_test_many")
                return {{"ok",
                         {{"protected", {pack, kept}},
                          {"system", {pack}},
                          {"seeded", {{pack, "Version control"}}}}}};
            if (op == "last_copies") return {{"ok", {{"groups", json::array()}}}};
            if (op == "roots") return {{"ok", json::array()}};
            return {{"error", "unexpected " + op}};
        };
    }
    TrashConfirmModel m(TrashRequest({{QString::fromStdString(pack), 1}, {QString::fromStdString(kept), 1}},
                                     QStringLiteral("manual")),
                        fake::core(), {});
    m.check();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m.checking(); }, 5000));
    ASSERT_EQ(m.checkError(), QString());
    EXPECT_EQ(m.protectedCount(), 2);
    EXPECT_EQ(m.protectedText(),
              QStringLiteral("1 of these is protected by your exceptions. 1 of these lies in "
                             "a system folder that Plenko always protects."));
}

}  // namespace
