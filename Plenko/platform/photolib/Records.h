// The records of a folder photo library: assets, their resources and albums, as the library's
// database holds them. Plain values; Library reads and writes them.
#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>
#include <stdexcept>

namespace photolib {

// What an asset shows. The numbers are stored in the database.
enum class MediaType { unknown = 0, image = 1, video = 2, audio = 3 };

// What one file of an asset is. The numbers are stored and appear in preview file names.
enum class ResourceType {
    photo = 1,  // the unedited original photo
    video = 2,  // the unedited original video
    audio = 3,
    alternatePhoto = 4,  // the other half of a RAW + JPEG pair
    fullSizePhoto = 5,   // the current rendition of an edited photo
    fullSizeVideo = 6,   // the current rendition of an edited video
    pairedVideo = 9,     // the motion of a Live Photo
};

// Bits of Asset::subtypes.
inline constexpr int kSubtypeLivePhoto = 1 << 3;

// Bits of Asset::sourceType.
inline constexpr int kSourceUserLibrary = 1;
inline constexpr int kSourceCloudShared = 2;
inline constexpr int kSourceSynced = 4;

struct Location {
    double latitude = 0;
    double longitude = 0;

    bool operator==(const Location&) const = default;
};

struct Resource {
    ResourceType type = ResourceType::photo;
    QString originalFilename;  // as the user named the file, possibly empty
    QString mimeType;          // by the file name's extension; empty when unknown
    // Relative to the library folder: "originals/<H>/<UUID>[_<n>].<ext>", "renders/<H>/...",
    // or "cloud/<H>/..." for bytes that are not on this machine.
    QString file;

    bool isLocal() const { return !file.startsWith(QLatin1String("cloud/")); }
    bool operator==(const Resource&) const = default;
};

struct Asset {
    QString id;  // "<UUID>/L0/001", the UUID upper-case
    MediaType mediaType = MediaType::unknown;
    int subtypes = 0;
    int sourceType = kSourceUserLibrary;
    QString burstID;  // empty: not part of a burst
    bool representsBurst = false;
    bool hasAdjustments = false;  // edited in the library
    std::optional<QDateTime> created;
    QDateTime modified;
    std::optional<Location> location;
    bool favorite = false;
    bool hidden = false;
    std::optional<QDateTime> deletedAt;  // set while the asset is in Recently Deleted
    QList<Resource> resources;           // in their order

    QString uuid() const { return id.section(QLatin1Char('/'), 0, 0); }
    bool operator==(const Asset&) const = default;
};

struct Album {
    QString id;
    QString title;
    bool acceptsContent = true;  // whether assets may be added to it

    bool operator==(const Album&) const = default;
};

// A failure of the library, with the reason in the user's words.
class Error : public std::runtime_error {
  public:
    enum class Code {
        io,                     // a file or the database could not be read or written
        notLibrary,             // the folder holds no library
        notFound,               // no such asset, album or file
        networkAccessRequired,  // the bytes are only in the cloud and the network was not allowed
    };

    Error(Code code, const QString& message)
        : std::runtime_error(message.toStdString()), m_code(code), m_message(message) {}

    Code code() const { return m_code; }
    const QString& message() const { return m_message; }

  private:
    Code m_code;
    QString m_message;
};

}  // namespace photolib
