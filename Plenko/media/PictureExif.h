// exiv2 for the picture formats it reads soundly, and for nothing else. Its parsers of video
// and other containers (QuickTime, Matroska, RIFF, ASF) read broken files out of bounds or
// looped on them with memory growing without end, inside the application; audio and video
// facts come from ffprobe and TagLib instead.
#pragma once

#include <QString>
#include <exiv2/exiv2.hpp>
#include <exiv2/webpimage.hpp>

namespace PictureExif {

// exiv2's image of the file at `path`, its metadata not yet read, when its first bytes name a
// JPEG, TIFF (DNG, NEF and the other TIFF-based RAWs), PNG, WebP, CR2, CRW, MRW, ORF, RAF or RW2
// file; null for any other file. Throws what Exiv2::ImageFactory::open throws. Hold a FileLog
// for `path` while the image is read.
Exiv2::Image::AutoPtr open(const QString& path);

// Names the file exiv2 works on in this thread for the life of the object. exiv2 writes its
// warnings and errors (a broken XMP packet, say) to standard error, naming no file; from the
// first FileLog on they go to the log ("dev.corvane.app.exiv2") instead, each with the path of
// the file then worked on in its thread (none when no FileLog is alive there): a warning as
// information, an error as a warning. Scopes nest, the innermost names the file. Any thread.
class FileLog {
  public:
    explicit FileLog(const QString& path);
    ~FileLog();
    FileLog(const FileLog&) = delete;
    FileLog& operator=(const FileLog&) = delete;

  private:
    const QString m_path;
    const QString* m_outer;  // the scope this one hides, restored at its end
};

}  // namespace PictureExif
