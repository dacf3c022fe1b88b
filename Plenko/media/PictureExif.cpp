#include "PictureExif.h"

#include <QFile>
#include <QLoggingCategory>
#include <algorithm>
#include <array>

namespace {

Q_LOGGING_CATEGORY(exivLog, "dev.corvane.app.exiv2")

// The file the innermost FileLog of this thread names.
thread_local const QString* t_file = nullptr;

void toLog(int level, const char* text) {
    QString message = QString::fromUtf8(text).trimmed();
    if (t_file) message = *t_file + QStringLiteral(": ") + message;
    if (level >= Exiv2::LogMsg::error)
        qCWarning(exivLog, "%s", qUtf8Printable(message));
    else
        qCInfo(exivLog, "%s", qUtf8Printable(message));
}

}  // namespace

namespace PictureExif {

FileLog::FileLog(const QString& path) : m_path(path), m_outer(t_file) {
    // Once, before any exiv2 work of these scopes; the handler is one for the whole process.
    static const bool routed = [] {
        Exiv2::LogMsg::setHandler(toLog);
        return true;
    }();
    (void)routed;
    t_file = &m_path;
}

FileLog::~FileLog() {
    t_file = m_outer;
}

Exiv2::Image::AutoPtr open(const QString& path) {
    namespace T = Exiv2::ImageType;
    static constexpr std::array kSound{T::jpeg, T::exv, T::tiff, T::png, T::webp, T::cr2,
                                       T::crw,  T::mrw, T::orf,  T::raf, T::rw2};
    const std::string name = QFile::encodeName(path).toStdString();
    // getType only compares each format's first bytes.
    const int type = Exiv2::ImageFactory::getType(name);
    if (std::find(kSound.begin(), kSound.end(), type) == kSound.end()) return Exiv2::Image::AutoPtr();
    return Exiv2::ImageFactory::open(name);
}

}  // namespace PictureExif
