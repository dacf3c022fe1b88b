// The seven categories in which the home page, the disk bar and the treemap total the disk,
// with their colours, the core file kinds each covers, and the category of a file kind or of
// a folder path.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// An sRGB colour with its opacity, each 0 to 1.
struct Rgba {
    double red = 0;
    double green = 0;
    double blue = 0;
    double opacity = 1;

    bool operator==(const Rgba&) const = default;
};

class Category {
  public:
    enum Id { Media, Apps, AppData, Developer, Documents, Downloads, Other };

    constexpr Category(Id id) : m_id(id) {}

    // Every category in display order: media, apps, app_data, developer, documents,
    // downloads, other.
    static QList<Category> allCases();

    // The category with this raw value ("media", "app_data", ...); none for any other text.
    static std::optional<Category> fromRawValue(const QString& raw);

    // The first category whose kinds hold `kind` exactly; "other" for any other kind.
    // Never "app_data".
    static Category ofKind(const QString& kind);

    // The category of a folder by where it lies: developer folders (hidden folders,
    // ~/Library/Developer, the developer folder names), the user's media, document and
    // download folders, applications, and application data: ~/Library and the XDG data,
    // config and cache folders (checked before the rule on hidden folders).
    static Category ofFolder(const QString& path);

    Id id() const { return m_id; }
    QString rawValue() const;
    Rgba color() const;
    QStringList kinds() const;

    bool operator==(const Category&) const = default;

  private:
    Id m_id;
};

size_t qHash(Category c, size_t seed = 0) noexcept;
