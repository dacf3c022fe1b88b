// What a failed assertion of the application's tests prints (QStringPrint.h): values a reader
// can compare, never an object's bytes nor an address; file modes in octal.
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

// File modes printed as decimal numbers ("365" for 0555), the photo prints' detail and a pair's
// needs as the bytes of the enumeration ("1-byte object <02>").
TEST(TestPrinters, ModesInOctalAndThePrintsEnumerationsByName) {
    EXPECT_EQ(testing::PrintToString(FileMode{0555}), "0555");
    EXPECT_EQ(testing::PrintToString(FileMode{04755}), "04755");
    EXPECT_NONFATAL_FAILURE(EXPECT_EQ(FileMode{0755}, FileMode{0555}), "Which is: 0555");
    EXPECT_EQ(testing::PrintToString(static_cast<Fingerprints::Detail>(2)), "Detail::flat(2)");
    EXPECT_EQ(testing::PrintToString(static_cast<Fingerprints::Needs>(1)), "Needs::sameDetail(1)");
}

}  // namespace
