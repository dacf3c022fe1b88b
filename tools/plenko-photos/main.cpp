// plenko-photos: makes folder photo libraries, adds files to them, lists them and puts deleted
// items back.
//
//   plenko-photos init LIBRARY
//   plenko-photos import LIBRARY FILE... [--favorite] [--hidden] [--album NAME]... [--date ISO-8601]
//                 [--gps LAT,LON] [--cloud-only] [--live] [--raw-pair] [--burst] [--shared] [--synced]
//                 [--edited]
//   plenko-photos list LIBRARY
//   plenko-photos recover LIBRARY ID
//   plenko-photos purge LIBRARY
//
// import prints the new ids, one a line; list prints one line per item: id, file name, kind,
// flags, albums, separated by tabs; purge empties Recently Deleted for good.
#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QStringList>
#include <QUuid>
#include <cstdio>

#include "photolib/Library.h"

namespace {

using photolib::Library;

// Writes to stderr, so stdout carries nothing but results, and hands back 2 so that callers can
// end with "return usage();". A photolib::Error ends with 1 instead, which lets a script tell a
// bad command line from a failed library call.
int usage() {
    std::fputs(
        "usage: plenko-photos init LIBRARY\n"
        "       plenko-photos import LIBRARY FILE... [--favorite] [--hidden] [--album NAME]...\n"
        "                    [--date ISO-8601] [--gps LAT,LON] [--cloud-only] [--live] [--raw-pair]\n"
        "                    [--burst] [--shared] [--synced] [--edited]\n"
        "       plenko-photos list LIBRARY\n"
        "       plenko-photos recover LIBRARY ID\n"
        "       plenko-photos purge LIBRARY\n",
        stderr);
    return 2;
}

// Encodes in the locale's 8-bit encoding and ends the line itself, so callers pass text without a
// newline.
void print(const QString& line) {
    std::fputs(line.toLocal8Bit().constData(), stdout);
    std::fputc('\n', stdout);
}

// Judges by the file name alone, without opening the file: "clip.mp4" maps to video/mp4 and so to
// video. A name with no known extension gets a general type that matches none of the prefixes and
// ends as unknown. The database object is static, so it is set up once and reused for each file of
// an import.
photolib::MediaType mediaTypeOf(const QString& file) {
    static const QMimeDatabase mimes;
    const QString mime = mimes.mimeTypeForFile(file, QMimeDatabase::MatchExtension).name();
    if (mime.startsWith(QLatin1String("video/"))) return photolib::MediaType::video;
    if (mime.startsWith(QLatin1String("audio/"))) return photolib::MediaType::audio;
    if (mime.startsWith(QLatin1String("image/"))) return photolib::MediaType::image;
    return photolib::MediaType::unknown;
}

// Works in two passes: the whole command line is parsed before the library is opened, so a bad
// option returns 2 with the library untouched. Options apply to every file wherever they stand,
// since they are gathered first and copied into each item afterwards.
int import(const QString& root, const QStringList& args) {
    QStringList files;
    photolib::NewAsset shared;
    QStringList albumTitles;
    bool rawPair = false, edited = false, burst = false;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        // An option that needs a value but stands last fails its own branch and falls through to
        // the "--" test, which prints the usage. When there is a next word it is consumed as it
        // stands, even if it starts with "--".
        const bool hasValue = i + 1 < args.size();
        if (a == QLatin1String("--favorite")) {
            shared.favorite = true;
        } else if (a == QLatin1String("--hidden")) {
            shared.hidden = true;
        } else if (a == QLatin1String("--album") && hasValue) {
            albumTitles.append(args[++i]);
        } else if (a == QLatin1String("--date") && hasValue) {
            const QDateTime date = QDateTime::fromString(args[++i], Qt::ISODate);
            if (!date.isValid()) {
                std::fputs("plenko-photos: --date needs an ISO 8601 date and time\n", stderr);
                return 2;
            }
            shared.created = date;
        } else if (a == QLatin1String("--gps") && hasValue) {
            const QStringList parts = args[++i].split(QLatin1Char(','));
            bool okLat = false, okLon = false;
            // value() gives an empty string for a missing part, where indexing would go out of
            // bounds. "48.5" alone therefore leaves okLon false, while "1,2,3" parses both numbers
            // and is turned down by the size test.
            const double lat = parts.value(0).toDouble(&okLat);
            const double lon = parts.value(1).toDouble(&okLon);
            if (parts.size() != 2 || !okLat || !okLon) {
                std::fputs("plenko-photos: --gps needs LAT,LON\n", stderr);
                return 2;
            }
            shared.location = photolib::Location{lat, lon};
        } else if (a == QLatin1String("--cloud-only")) {
            shared.cloudOnly = true;
        } else if (a == QLatin1String("--live")) {
            // Or-ed in because subtypes is a set of bits; the file loop below tests this bit to
            // decide on the paired video.
            shared.subtypes |= photolib::kSubtypeLivePhoto;
        } else if (a == QLatin1String("--raw-pair")) {
            rawPair = true;
        } else if (a == QLatin1String("--burst")) {
            burst = true;
        } else if (a == QLatin1String("--shared")) {
            // Assigned, not or-ed, so of --shared and --synced the last one given wins.
            shared.sourceType = photolib::kSourceCloudShared;
        } else if (a == QLatin1String("--synced")) {
            shared.sourceType = photolib::kSourceSynced;
        } else if (a == QLatin1String("--edited")) {
            edited = true;
        } else if (a.startsWith(QLatin1String("--"))) {
            // Only a double dash marks an option; a word such as "-x.jpg" is taken as a file.
            return usage();
        } else {
            files.append(a);
        }
    }
    if (files.isEmpty()) return usage();

    std::unique_ptr<Library> library = Library::open(root);
    // The albums are resolved once, before the batch is built, because each item refers to them by
    // id and not by title.
    for (const QString& title : albumTitles) shared.albums.append(library->album(title).id);
    // One id for the whole call is what ties its files together as a burst; a second import with
    // --burst starts another.
    if (burst) shared.burstID = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    photolib::ChangeBatch batch;
    for (qsizetype i = 0; i < files.size(); ++i) {
        // A fresh copy per file keeps the fields set below from leaking into the next item.
        photolib::NewAsset asset = shared;
        // Made absolute against the current directory, so the path stays valid whatever directory
        // it is later read against.
        asset.file = QFileInfo(files[i]).absoluteFilePath();
        asset.mediaType = mediaTypeOf(files[i]);
        // The first file given stands for the burst, so the order on the command line matters.
        asset.representsBurst = burst && i == 0;
        // The flags that need a second file take the same bytes again: enough to give the
        // item the resource the flag stands for.
        if (rawPair) asset.alternate = asset.file;
        if (edited) asset.edited = asset.file;
        if (asset.subtypes & photolib::kSubtypeLivePhoto) asset.pairedVideo = asset.file;
        batch.create(std::move(asset));
    }
    // Ids are printed after perform has returned for the whole batch; if it throws, main reports
    // the error and no id appears.
    for (const QString& id : library->perform(batch)) print(id);
    return 0;
}

// The switch has no default, so a compiler that checks enum switches can point out a newly added
// type; unknown falls out of it to "other".
QString kindName(photolib::MediaType type) {
    switch (type) {
        case photolib::MediaType::image:
            return QStringLiteral("image");
        case photolib::MediaType::video:
            return QStringLiteral("video");
        case photolib::MediaType::audio:
            return QStringLiteral("audio");
        case photolib::MediaType::unknown:
            break;
    }
    return QStringLiteral("other");
}

// Each item gives exactly five tab-separated fields. Flags and albums are joined by commas within
// their field, and an empty one still keeps its tabs, so a reader can split by position.
int list(const QString& root) {
    std::unique_ptr<Library> library = Library::open(root);
    for (const photolib::Asset& a : library->allAssets()) {
        QStringList flags;
        if (a.favorite) flags.append(QStringLiteral("favorite"));
        if (a.hidden) flags.append(QStringLiteral("hidden"));
        if (a.hasAdjustments) flags.append(QStringLiteral("edited"));
        if (a.subtypes & photolib::kSubtypeLivePhoto) flags.append(QStringLiteral("live"));
        if (!a.burstID.isEmpty()) flags.append(QStringLiteral("burst"));
        // Tested as bits, so one item can show both "shared" and "synced".
        if (a.sourceType & photolib::kSourceCloudShared) flags.append(QStringLiteral("shared"));
        if (a.sourceType & photolib::kSourceSynced) flags.append(QStringLiteral("synced"));
        // The first resource alone decides this flag, and it also supplies the name below. Both
        // places check for an empty list first, since front() on one is undefined.
        if (!a.resources.isEmpty() && !a.resources.front().isLocal())
            flags.append(QStringLiteral("cloud-only"));
        // The time is converted to UTC, so the output doesn't depend on the machine's time zone.
        if (a.deletedAt)
            flags.append(QStringLiteral("deleted ") + a.deletedAt->toUTC().toString(Qt::ISODate));
        QStringList albums;
        for (const photolib::Album& album : library->albumsOf(a.id)) albums.append(album.title);
        const QString name = a.resources.isEmpty() ? QString() : a.resources.front().originalFilename;
        print(QStringList{a.id, name, kindName(a.mediaType), flags.join(QLatin1Char(',')),
                          albums.join(QLatin1Char(','))}
                  .join(QLatin1Char('\t')));
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    // Every command needs a library path, and this check is what makes args[0] and args[1] valid
    // below.
    if (args.size() < 2) return usage();
    const QString& command = args[0];
    const QString& root = args[1];
    try {
        // The exact count is part of the match: "init LIB extra" fits no branch and reaches the
        // usage at the end. Import alone takes a variable number and checks its own arguments.
        if (command == QLatin1String("init") && args.size() == 2) {
            Library::create(root);
            return 0;
        }
        if (command == QLatin1String("import")) return import(root, args.mid(2));
        if (command == QLatin1String("list") && args.size() == 2) return list(root);
        if (command == QLatin1String("recover") && args.size() == 3) {
            // The opened library is a temporary that lives until the end of this statement, so it
            // is closed before the program returns.
            Library::open(root)->recover(args[2]);
            return 0;
        }
        if (command == QLatin1String("purge") && args.size() == 2) {
            print(QString::number(Library::open(root)->purge(0)) + QStringLiteral(" removed"));
            return 0;
        }
    } catch (const photolib::Error& e) {
        // Errors thrown by any of the commands above arrive here, so the functions they call need
        // no handling of their own.
        std::fprintf(stderr, "plenko-photos: %s\n", e.message().toLocal8Bit().constData());
        return 1;
    }
    return usage();
}
