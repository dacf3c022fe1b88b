// The legal documents: the block parser's cases, the missing-document fallbacks, the window
// titles, and the documents the application ships.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <algorithm>

#include "LegalDoc.h"
#include "TestMain.h"

namespace {

using Kind = LegalBlock::Kind;

// Builds an expected block of any kind but a row: the words go in the text and the cell list stays
// empty.
LegalBlock text(Kind k, const char* s) {
    return LegalBlock{k, QString::fromUtf8(s), {}};
}
// The counterpart for table rows: the cells carry the content and the text stays a null string.
LegalBlock row(QStringList cells) {
    return LegalBlock{Kind::row, QString(), std::move(cells)};
}

// Each case is parsed as a whole document of one line and must come back as exactly one block.
TEST(LegalDocParser, Lines) {
    struct Case {
        const char* line;
        LegalBlock block;
    };
    // A marker counts only with the space after it, so "#Word" and "-item" stay text with the
    // marker kept, and three hashes make no heading. In a row, "|a||b|" gives two cells because
    // nothing stands between the middle bars, while "|   |" between two cells gives an empty cell
    // of its own. Dashes with spaces around them are kept as a row; the unspaced "|---|---|"
    // further down is dropped.
    const Case cases[] = {
        {"## Word", text(Kind::h2, "Word")},
        {"# Word", text(Kind::h1, "Word")},
        {"#Word", text(Kind::text, "#Word")},
        {"- item", text(Kind::bullet, "item")},
        {"-item", text(Kind::text, "-item")},
        {"  \t- indented", text(Kind::bullet, "indented")},
        {"##  two spaces", text(Kind::h2, " two spaces")},  // not trimmed again
        {"### three", text(Kind::text, "### three")},
        {"Some *styled* `code`", text(Kind::text, "Some *styled* `code`")},
        {"| a | b |", row({QStringLiteral("a"), QStringLiteral("b")})},
        {"|a||b|", row({QStringLiteral("a"), QStringLiteral("b")})},
        {"| a |   | b |", row({QStringLiteral("a"), QString(), QStringLiteral("b")})},
        {"| --- | --- |", row({QStringLiteral("---"), QStringLiteral("---")})},
    };
    for (const Case& c : cases) {
        const QList<LegalBlock> blocks = LegalBlock::parse(QString::fromUtf8(c.line));
        // Stops the test before blocks[0] is read from an empty list.
        ASSERT_EQ(blocks.size(), 1) << c.line;
        EXPECT_EQ(blocks[0], c.block) << c.line;
    }
    // Dropped: blank lines and separator rows.
    EXPECT_TRUE(LegalBlock::parse(QStringLiteral("\n   \n\t\n|---|---|\n  |--- \n")).isEmpty());
    EXPECT_TRUE(LegalBlock::parse(QString()).isEmpty());
}

TEST(LegalDocParser, LineEndsAndOrder) {
    // Nine lines that give seven blocks: the blank line and the "|---|---|" separator leave
    // nothing behind, so "- two" is block 3 and the row after the separator is block 5.
    const QString lf =
        QStringLiteral("# Title\nIntro line\n\n- one\n- two\n| A | B |\n|---|---|\n| 1 | 2 |\n## End");
    // A copy, as replace changes the string in place and the original is parsed too.
    QString crlf = lf;
    crlf.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    const QList<LegalBlock> blocks = LegalBlock::parse(lf);
    EXPECT_EQ(LegalBlock::parse(crlf), blocks);
    ASSERT_EQ(blocks.size(), 7);
    EXPECT_EQ(blocks[0], text(Kind::h1, "Title"));
    EXPECT_EQ(blocks[1], text(Kind::text, "Intro line"));
    EXPECT_EQ(blocks[3], text(Kind::bullet, "two"));
    EXPECT_EQ(blocks[4], row({QStringLiteral("A"), QStringLiteral("B")}));
    EXPECT_EQ(blocks[5], row({QStringLiteral("1"), QStringLiteral("2")}));
    EXPECT_EQ(blocks[6], text(Kind::h2, "End"));
}

TEST(LegalDocFiles, MissingEmptyAndUnreadable) {
    const QString dir = TestEnv::freshDir(QStringLiteral("resources"));
    LegalDocs::setResourceDirForTesting(dir);
    // The fallback is an ordinary text block, so a caller gets a list to show and no separate
    // error.
    const QList<LegalBlock> missing{text(Kind::text, "This document is missing from the app.")};
    EXPECT_EQ(LegalBlock::load(std::nullopt), missing);
    EXPECT_EQ(LegalBlock::load(LegalDoc::eula), missing);  // no file
    EXPECT_FALSE(LegalDocs::noticesPath().has_value());

    // Opening with WriteOnly truncates, so a second write replaces the document. The file is
    // closed when the lambda returns, which puts the bytes on disk before the next load reads
    // them.
    auto write = [&](const QString& name, const QByteArray& bytes) {
        QFile f(dir + QLatin1Char('/') + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    };
    write(QStringLiteral("EULA.md"), QByteArray());
    EXPECT_TRUE(LegalBlock::load(LegalDoc::eula).isEmpty());  // an empty window
    // The bytes ff and fe occur nowhere in UTF-8. One bad line is enough to refuse the whole
    // document, its valid heading included.
    write(QStringLiteral("PRIVACY.md"), QByteArray("# Privacy\n\xff\xfe broken"));
    EXPECT_EQ(LegalBlock::load(LegalDoc::privacy), missing);  // not UTF-8
    // Here c3 a0 is a valid two-byte character, so both lines load: a heading and a text.
    write(QStringLiteral("PRIVACY.md"), QByteArray("# Privacy\nStays \xc3\xa0 here"));
    EXPECT_EQ(LegalBlock::load(LegalDoc::privacy).size(), 2);
    // The folder is set through a static call and outlives the test, so it is cleared for the
    // tests that run after it in the same process.
    LegalDocs::setResourceDirForTesting(QString());
}

// Raw values match by exact case. A name without a document gives nullopt, and the title for
// nullopt is the application's name.
TEST(LegalDocNames, ValuesAndTitles) {
    EXPECT_EQ(LegalDocs::fromRawValue(QStringLiteral("EULA")), LegalDoc::eula);
    EXPECT_EQ(LegalDocs::fromRawValue(QStringLiteral("PRIVACY")), LegalDoc::privacy);
    EXPECT_FALSE(LegalDocs::fromRawValue(QStringLiteral("eula")).has_value());
    EXPECT_FALSE(LegalDocs::fromRawValue(QStringLiteral("THIRD_PARTY_NOTICES")).has_value());
    EXPECT_FALSE(LegalDocs::fromRawValue(QString()).has_value());
    EXPECT_EQ(LegalDocs::windowTitle(LegalDoc::eula), QStringLiteral("License Agreement"));
    EXPECT_EQ(LegalDocs::windowTitle(LegalDoc::privacy), QStringLiteral("Privacy Policy"));
    EXPECT_EQ(LegalDocs::windowTitle(std::nullopt), QStringLiteral("Plenko"));
}

// The documents the build puts beside the application parse into headed texts, and the
// notices page is there.
TEST(LegalDocFiles, ShippedDocuments) {
    LegalDocs::setResourceDirForTesting(QStringLiteral(PLENKO_RESOURCES_DIR));
    for (LegalDoc doc : {LegalDoc::eula, LegalDoc::privacy}) {
        const QList<LegalBlock> blocks = LegalBlock::load(doc);
        // The missing-document fallback is a single block, so it fails here; the check also keeps
        // front() off an empty list.
        ASSERT_GT(blocks.size(), 10);
        EXPECT_EQ(blocks.front().kind, Kind::h1);
        EXPECT_TRUE(std::any_of(blocks.begin(), blocks.end(),
                                [](const LegalBlock& b) { return b.kind == Kind::h2; }));
        EXPECT_TRUE(std::any_of(blocks.begin(), blocks.end(),
                                [](const LegalBlock& b) { return b.kind == Kind::bullet; }));
    }
    // Only the privacy policy has to hold a table.
    const QList<LegalBlock> privacy = LegalBlock::load(LegalDoc::privacy);
    EXPECT_TRUE(
        std::any_of(privacy.begin(), privacy.end(), [](const LegalBlock& b) { return b.kind == Kind::row; }));
    // Checked before the optional is dereferenced on the next line.
    ASSERT_TRUE(LegalDocs::noticesPath().has_value());
    QFile notices(*LegalDocs::noticesPath());
    ASSERT_TRUE(notices.open(QIODevice::ReadOnly));
    const QString html = QString::fromUtf8(notices.readAll());
    // Plain, case-sensitive searches in the page's HTML; a missing name is reported and the loop
    // goes on to the rest.
    for (const char* library :
         {"Qt 6", "QCoro", "SQLite", "nlohmann-json", "oneTBB", "RE2", "BLAKE3", "ICU", "GoogleTest"})
        EXPECT_TRUE(html.contains(QString::fromUtf8(library))) << library;
    LegalDocs::setResourceDirForTesting(QString());
}

}  // namespace
