// The tests' own messages: a failed comparison of a reply's text, or of a kind, with the text
// it should be printed the expected text as an address ("PHOTOS_BACKUP isn't connected" Which is:
// 0x55d554bdf538), leaving the reader to guess what was expected.
#include "test_util.h"

#include <gtest/gtest-spi.h>

#include <string_view>

using nlohmann::json;

TEST(TestMessages, ACStringComparedWithAReplyOrAStringViewIsPrintedAsItsText) {
    const json message = "PHOTOS_BACKUP is connected";
    const char* expected = "PHOTOS_BACKUP isn't connected";
    EXPECT_NONFATAL_FAILURE(EXPECT_EQ(message, expected), "Which is: \"PHOTOS_BACKUP isn't connected\"");
    const std::string_view kind = "image";
    const char* video = "video";
    EXPECT_NONFATAL_FAILURE(EXPECT_EQ(kind, video), "Which is: \"video\"");
    char writable[] = "audio";
    char* audio = writable;
    EXPECT_NONFATAL_FAILURE(EXPECT_EQ(message, audio), "Which is: \"audio\"");
    // A literal is printed as it is written, without its address.
    EXPECT_EQ(testing::internal::FormatForComparisonFailureMessage("document", message), "\"document\"");
}
