#include "VipsPicture.h"

#include <sys/stat.h>

#include <QByteArray>
#include <QFile>

#include "VipsBridge.h"

namespace {

// Whether libvips may read the file: a loader it finds that is not marked untrusted, or the
// JPEG XL loader (Plenko writes such files itself).
bool trustedLoader(const char* loader) {
    if (!loader) return false;
    if (QByteArray(loader).startsWith("VipsForeignLoadJxl")) return true;
    const GType type = g_type_from_name(loader);
    if (!type) return false;
    gpointer klass = g_type_class_ref(type);
    const bool untrusted = (VIPS_OPERATION_CLASS(klass)->flags & VIPS_OPERATION_UNTRUSTED) != 0;
    g_type_class_unref(klass);
    return !untrusted;
}

}  // namespace

namespace VipsPicture {

std::optional<vips::VImage> decode(const QString& path, int maxPixels) {
    if (!VipsBridge::start()) return std::nullopt;
    // Only a regular file: opening a FIFO would hang this thread.
    struct stat st {};
    const QByteArray name = QFile::encodeName(path);
    if (stat(name.constData(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    const char* loader = vips_foreign_find_load(name.constData());
    if (!trustedLoader(loader)) {
        vips_error_clear();
        return std::nullopt;
    }
    if (!VipsBridge::withinPixelLimit(path)) return std::nullopt;
    try {
        vips::VImage out;
        auto size = vips::VImage::option()->set("height", maxPixels)->set("size", VIPS_SIZE_DOWN);
        if (QByteArray(loader).startsWith("VipsForeignLoadHeif")) {
            // The full image, never the file's embedded preview, then sized down.
            vips::VImage full = vips::VImage::new_from_file(name.constData(),
                                                            vips::VImage::option()->set("thumbnail", false));
            out = full.thumbnail_image(maxPixels, size);
        } else {
            out = vips::VImage::thumbnail(name.constData(), maxPixels, size);
        }
        return out.copy_memory();
    } catch (const vips::VError&) {
        vips_error_clear();
        return std::nullopt;
    }
}

}  // namespace VipsPicture
