/*
 * Copies one browser item into display-ready texts, taking the note from the path alone, so a card
 * doesn't follow later changes to its item.
 */
#include "ItemCard.h"

#include "DisplayPath.h"
#include "Fmt.h"

// A default-made card keeps `valid` false, which tells it from one built here.
ItemCard::ItemCard(const BrowserItem& item)
    : valid(true),
      path(item.path),
      name(item.name),
      sizeText(Fmt::bytes(item.size)),
      shortPath(displayPath(item.path)),
      detail(item.detail.value_or(QString())),
      note(libraryNote(item.path)),
      isFolder(item.isFolder) {}

QString ItemCard::libraryNote(const QString& path) {
    // The Photos note leaves out the sentence about another system's cloud setting.
    if (path.endsWith(QLatin1String(".photoslibrary")))
        return QStringLiteral(
            "Managed by Photos. Its photos and videos are listed in Browse and Memories: delete them (they "
            "go to the "
            "library's Recently Deleted folder) or shrink them in place.");
    if (path.endsWith(QLatin1String(".musiclibrary")))
        return QStringLiteral("Managed by Music. Remove downloads from within the Music app.");
    // The closing slash in the second test keeps siblings out: "/Library/Mail/V10" matches,
    // "/Library/Mailboxes" matches neither test.
    if (path.endsWith(QLatin1String("/Library/Mail")) || path.contains(QLatin1String("/Library/Mail/")))
        return QStringLiteral("Managed by Mail. Delete messages or attachments in Mail.");
    return QString();
}
