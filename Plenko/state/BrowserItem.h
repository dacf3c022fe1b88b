// The one display record of a file, a folder or a Photos-library item in every file view
// (the treemap, the file browser's grid and list, the Home page's lists, the clean-up lists),
// made from an index record or a clean-up proposal, and the display titles of the disk map's
// categories. Plain values, used on the GUI thread.
#pragma once

#include <QString>
#include <optional>

#include "Candidate.h"
#include "Category.h"
#include "FileItem.h"

// The colour role of a badge; the drawing layer resolves it for its palette.
enum class BadgeColor { secondary, orange };

struct BrowserItem {
    // Fixed when the item is made.
    QString path;  // the identity
    QString name;
    QString kind;     // the core's file kind, "folder" or "other"
    qint64 size = 0;  // bytes allocated on disk
    // Set by the initialisers, changeable by the view that builds the item.
    std::optional<double> modified;
    std::optional<double> born;  // the earlier of creation and modification
    std::optional<double> lastUsed;
    std::optional<QString> badge;
    BadgeColor badgeColor = BadgeColor::secondary;
    std::optional<QString> ilvoCall;  // "remove", "keep" or another value (unsure)
    int ilvoRank = 3;                 // 0 would delete, 1 unsure, 2 would keep, 3 no call, 4 protected
    std::optional<QString> detail;
    std::optional<QString> help;  // the tooltip's longer text, when the detail line sums it up
    std::optional<QString> symbol;
    bool isFolder = false;
    bool isProtected = false;
    bool appOwned = false;
    bool metadataTwin = false;
    bool memory = false;

    // From an index record: the badge and detail given, else the Photos-library ones ("In
    // Photos", "In your photo library") for a file in a library, else none. The record's
    // own protected, keeper, app-owned and memory values are not taken over.
    static BrowserItem fromFile(const FileItem& file, const std::optional<QString>& badge = std::nullopt,
                                BadgeColor badgeColor = BadgeColor::secondary,
                                const std::optional<QString>& detail = std::nullopt);
    // From a clean-up proposal: badge, colour and Ilvo call by protection and the model's
    // opinion; the detail joins the opinion sentence and the rule reasons (always present).
    static BrowserItem fromCandidate(const Candidate& candidate);

    const QString& id() const { return path; }
    // `born`, else `modified`, else 0: the key of the date sorts.
    double date() const { return born.value_or(modified.value_or(0)); }

    // All nineteen fields, optionals with their presence.
    bool operator==(const BrowserItem&) const = default;
};

size_t qHash(const BrowserItem& item, size_t seed = 0) noexcept;

// The display title of a category: "Photos, Videos & Music", "Apps", "App Data", ...
QString categoryTitle(Category category);
