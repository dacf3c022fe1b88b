// The hover card's texts: the notes of the libraries other programs manage, and the card of
// an item (size, short path, detail).
#include <gtest/gtest.h>

#include <QDir>

#include "Fmt.h"
#include "ItemCard.h"

// Runs a table of paths through ItemCard::libraryNote, where an empty expected text means that the
// path gets no note. The Photos and Music notes belong to the library bundle's own path alone, so
// a trailing slash or a file inside gives none. The Mail note also covers what lies below the
// folder, with or without the home prefix, but not a sibling such as Mailboxes that merely starts
// with the same letters.
TEST(HoverCard, LibraryNotes) {
    const QString photos = QStringLiteral("Managed by Photos.");
    const QString music = QStringLiteral("Managed by Music. Remove downloads from within the Music app.");
    const QString mail = QStringLiteral("Managed by Mail. Delete messages or attachments in Mail.");
    const QString home = QDir::homePath();
    const std::vector<std::pair<QString, QString>> cases = {
        {home + "/Pictures/Photos Library.photoslibrary", photos},
        {home + "/Pictures/Photos Library.photoslibrary/originals/A/a.jpg", ""},
        {home + "/Pictures/Photos Library.photoslibrary/", ""},
        {home + "/Music/Music Library.musiclibrary", music},
        {home + "/Music/Music Library.musiclibrary/", ""},
        {home + "/Library/Mail", mail},
        {home + "/Library/Mail/V10/box/1.emlx", mail},
        {home + "/Library/Mailboxes", ""},
        {"/Library/Mail", mail},
        {home + "/library/mail", ""},  // case-sensitive
        {home + "/Documents/report.pdf", ""},
    };
    for (const auto& [path, want] : cases) {
        const QString note = ItemCard::libraryNote(path);
        // The Photos note may go on after this sentence, so only its start is compared; the other
        // notes must match in full.
        if (want == photos) {
            EXPECT_TRUE(note.startsWith(photos)) << path.toStdString();
            EXPECT_FALSE(note.contains(QStringLiteral("iCloud"))) << "the other system's cloud setting";
        } else {
            EXPECT_EQ(note, want) << path.toStdString();
        }
    }
}

TEST(HoverCard, CardOfAnItem) {
    BrowserItem item;
    // One path serves two checks: home is shortened to ~, and Library/Mail brings the Mail note.
    item.path = QDir::homePath() + QStringLiteral("/Library/Mail/big.mbox");
    item.name = QStringLiteral("big.mbox");
    item.size = 1'234'567;
    ItemCard card(item);
    EXPECT_TRUE(card.valid);
    EXPECT_EQ(card.shortPath, QStringLiteral("~/Library/Mail/big.mbox"));
    EXPECT_EQ(card.sizeText, Fmt::bytes(1'234'567));
    EXPECT_TRUE(card.detail.isEmpty());
    EXPECT_TRUE(card.note.startsWith(QStringLiteral("Managed by Mail.")));
    // Outside home the path stays whole and no note applies.
    item.path = QStringLiteral("/srv/data/x");
    item.detail = QStringLiteral("In your photo library");
    card = ItemCard(item);
    EXPECT_EQ(card.shortPath, QStringLiteral("/srv/data/x"));
    EXPECT_EQ(card.detail, QStringLiteral("In your photo library"));
    EXPECT_TRUE(card.note.isEmpty());
    // A card built without an item reports itself as not valid.
    EXPECT_FALSE(ItemCard().valid);
}
