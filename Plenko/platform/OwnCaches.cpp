#include "OwnCaches.h"

#include <fontconfig/fontconfig.h>

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QSysInfo>
#include <algorithm>

namespace {

void addClean(QStringList& out, const QString& path) {
    if (!path.startsWith(QLatin1Char('/'))) return;
    const QString clean = QDir::cleanPath(path);
    if (!out.contains(clean)) out.append(clean);
}

// The cache folders fontconfig is configured with, the user's among them, as fontconfig
// reads its configuration for this process.
QStringList fontconfigFolders() {
    QStringList out;
    FcConfig* config = FcConfigReference(nullptr);
    if (!config) return out;
    if (FcStrList* dirs = FcConfigGetCacheDirs(config)) {
        while (const FcChar8* dir = FcStrListNext(dirs))
            addClean(out, QFile::decodeName(reinterpret_cast<const char*>(dir)));
        FcStrListDone(dirs);
    }
    FcConfigDestroy(config);
    return out;
}

}  // namespace

namespace OwnCaches {

QStringList mesaFolders(const QString& shaderCacheDir, const QString& xdgCacheHome, const QString& home) {
    QString base;
    if (shaderCacheDir.startsWith(QLatin1Char('/')))
        base = shaderCacheDir;
    else if (xdgCacheHome.startsWith(QLatin1Char('/')))
        base = xdgCacheHome;
    else if (home.startsWith(QLatin1Char('/')))
        base = home + QStringLiteral("/.cache");
    else
        return {};
    QStringList out;
    if (base == shaderCacheDir) addClean(out, base);
    // The plain cache, its single-file and its database forms.
    for (const char* name : {"mesa_shader_cache", "mesa_shader_cache_sf", "mesa_shader_cache_db"})
        addClean(out, base + QLatin1Char('/') + QLatin1String(name));
    return out;
}

QStringList gstreamerFolders(const QString& registry, const QString& xdgCacheHome, const QString& home) {
    QStringList out;
    // A registry named by the environment is the one file used; its folder may be any.
    if (!registry.isEmpty()) {
        addClean(out, registry);
        return out;
    }
    // GLib's user cache folder: XDG_CACHE_HOME whenever set, else ~/.cache.
    if (!xdgCacheHome.isEmpty())
        addClean(out, xdgCacheHome + QStringLiteral("/gstreamer-1.0"));
    else if (home.startsWith(QLatin1Char('/')))
        addClean(out, home + QStringLiteral("/.cache/gstreamer-1.0"));
    return out;
}

QStringList folders() {
    QStringList out;
    const QString generic = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (!generic.isEmpty()) addClean(out, generic + QStringLiteral("/Plenko"));
    // Qt keeps its shader programs in the shared cache folder, or in the application's own
    // when that cannot be written.
    const QString qtShaders = QStringLiteral("/qtshadercache-") + QSysInfo::buildAbi();
    if (!generic.isEmpty()) addClean(out, generic + qtShaders);
    const QString app = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    if (!app.isEmpty()) addClean(out, app + qtShaders);
    QString mesaDir = qEnvironmentVariable("MESA_SHADER_CACHE_DIR");
    if (mesaDir.isEmpty()) mesaDir = qEnvironmentVariable("MESA_GLSL_CACHE_DIR");
    for (const QString& f : mesaFolders(mesaDir, qEnvironmentVariable("XDG_CACHE_HOME"), QDir::homePath()))
        addClean(out, f);
    for (const QString& f : fontconfigFolders()) addClean(out, f);
    // The plugin registry of GStreamer, which plays the previews' videos and songs.
    QString registry = qEnvironmentVariable("GST_REGISTRY_1_0");
    if (registry.isEmpty()) registry = qEnvironmentVariable("GST_REGISTRY");
    for (const QString& f :
         gstreamerFolders(registry, qEnvironmentVariable("XDG_CACHE_HOME"), QDir::homePath()))
        addClean(out, f);
    return out;
}

bool holds(const QStringList& folders, const QString& path) {
    return std::any_of(folders.cbegin(), folders.cend(), [&path](const QString& f) {
        return path == f || path.startsWith(f + QLatin1Char('/'));
    });
}

}  // namespace OwnCaches
