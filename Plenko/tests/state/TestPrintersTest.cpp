// What a failed assertion of the application's tests prints (QStringPrint.h): values a reader
// can compare, never an object's bytes nor an address.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <QByteArray>
#include <QList>
#include <QString>

#include "TrashRequest.h"

namespace {

// A trash request's items printed as "32-byte object <…>" each.
TEST(TestPrinters, TrashItemsShowTheirPathAndSize) {
    EXPECT_EQ(testing::PrintToString(QList<TrashItem>{{QStringLiteral("/h/a \"b\".txt"), 1},
                                                      {QStringLiteral("/h/c.iso"), 4096}}),
              R"({ {"/h/a \"b\".txt", 1 byte}, {"/h/c.iso", 4096 bytes} })");
}

// Named, so that the message shows the value beside the name.
constexpr char kNodes[] = "nodes";
const char* const kNodesPointer = "nodes";

// A byte array or a text compared with a C string printed the string's address.
TEST(TestPrinters, ACStringComparedWithQtTextShowsAsText) {
    EXPECT_NONFATAL_FAILURE(EXPECT_EQ(QByteArray("notes"), kNodes), R"(Which is: "nodes")");
    EXPECT_NONFATAL_FAILURE(EXPECT_EQ(kNodesPointer, QByteArray("notes")), R"(Which is: "nodes")");
    EXPECT_NONFATAL_FAILURE(EXPECT_EQ(QStringLiteral("notes"), kNodesPointer), R"(Which is: "nodes")");
    EXPECT_NONFATAL_FAILURE(EXPECT_NE(QByteArray("nodes"), kNodes), R"(vs "nodes")");
}

}  // namespace
