// ThumbStore::audioArtwork: the pictures embedded in an audio file, through TagLib, tried in the
// order the file stores them; the first that decodes is the artwork. A file above the size bound
// is not read.
#include <taglib/aifffile.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/opusfile.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

#include <QFile>
#include <QFileInfo>

#include "DecodeLimits.h"
#include "MediaKind.h"
#include "ThumbStore.h"
#include "VipsBridge.h"

namespace {

// Copies the bytes, so the pictures stay valid after the TagLib file object that owned them is
// gone.
QByteArray bytesOf(const TagLib::ByteVector& v) {
    return QByteArray(v.data(), int(v.size()));
}

// Accepts a null tag, so callers pass on what TagLib returns unchecked. The cast passes over
// frames that TagLib did not build as attached pictures.
void fromId3(TagLib::ID3v2::Tag* tag, QList<QByteArray>& out) {
    if (!tag) return;
    for (const auto* frame : tag->frameList("APIC"))
        if (const auto* pic = dynamic_cast<const TagLib::ID3v2::AttachedPictureFrame*>(frame))
            out.append(bytesOf(pic->picture()));
}

void fromFlacPictures(const TagLib::List<TagLib::FLAC::Picture*>& pictures, QList<QByteArray>& out) {
    for (const auto* pic : pictures) out.append(bytesOf(pic->data()));
}

// The extension, not the content, picks the parser. An unlisted extension, an oversized file or
// one TagLib finds invalid gives an empty list.
QList<QByteArray> embeddedPictures(const QString& path) {
    QList<QByteArray> out;
    // Checked before a TagLib object exists, since its constructor already reads from the file.
    if (QFileInfo(path).size() > DecodeLimits::kTagMaxFileBytes) return out;
    const QByteArray name = QFile::encodeName(path);
    const QString ext = MediaKind::extension(path);
    if (ext == QLatin1String("mp3")) {
        // The false argument, here and in the branches below, tells TagLib not to read the audio
        // properties, which artwork does not need.
        TagLib::MPEG::File f(name.constData(), false);
        if (f.isValid()) fromId3(f.ID3v2Tag(), out);
    } else if (ext == QLatin1String("m4a") || ext == QLatin1String("aac") || ext == QLatin1String("alac") ||
               ext == QLatin1String("mp4")) {
        TagLib::MP4::File f(name.constData(), false);
        if (f.isValid() && f.tag() && f.tag()->contains("covr"))
            for (const auto& art : f.tag()->item("covr").toCoverArtList()) out.append(bytesOf(art.data()));
    } else if (ext == QLatin1String("flac")) {
        TagLib::FLAC::File f(name.constData(), false);
        if (f.isValid()) {
            // The FLAC file's own picture blocks go in before those of an ID3 tag, so they win
            // when both decode.
            fromFlacPictures(f.pictureList(), out);
            fromId3(f.ID3v2Tag(), out);
        }
    } else if (ext == QLatin1String("ogg") || ext == QLatin1String("oga")) {
        TagLib::Ogg::Vorbis::File f(name.constData(), false);
        if (f.isValid() && f.tag()) fromFlacPictures(f.tag()->pictureList(), out);
    } else if (ext == QLatin1String("opus")) {
        TagLib::Ogg::Opus::File f(name.constData(), false);
        if (f.isValid() && f.tag()) fromFlacPictures(f.tag()->pictureList(), out);
    } else if (ext == QLatin1String("wav") || ext == QLatin1String("wave")) {
        TagLib::RIFF::WAV::File f(name.constData(), false);
        if (f.isValid()) fromId3(f.ID3v2Tag(), out);
    } else if (ext == QLatin1String("aiff") || ext == QLatin1String("aif") || ext == QLatin1String("aifc")) {
        TagLib::RIFF::AIFF::File f(name.constData(), false);
        if (f.isValid()) fromId3(f.tag(), out);
    }
    return out;
}

}  // namespace

// Stops at the first picture that decodes, so a broken first cover falls through to the next. A
// requested size below 1 is raised to 1.
std::optional<QImage> ThumbStore::audioArtwork(const QString& path, int px) {
    for (const QByteArray& bytes : embeddedPictures(path))
        if (auto image = VipsBridge::thumbnailBuffer(bytes, std::max(px, 1))) return image;
    return std::nullopt;
}
