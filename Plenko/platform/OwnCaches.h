// The cache folders Plenko itself keeps open while it runs: its own folder, and those the
// libraries it loads write as it draws and plays: Qt's shader cache, Mesa's shader cache,
// fontconfig's font cache and GStreamer's plugin registry. Moving one away under a running Plenko makes those
// libraries fail (Mesa turns its cache off with a line on stderr for each folder it cannot make), so the
// clean-up never offers them.
#pragma once

#include <QString>
#include <QStringList>

namespace OwnCaches {

// The folders as each library finds them here: from the environment (XDG_CACHE_HOME,
// MESA_SHADER_CACHE_DIR, GST_REGISTRY_1_0), Qt's standard locations and fontconfig's configured cache
// folders. Absolute and clean, without duplicates; whether they exist is not checked. Any thread.
QStringList folders();

// The folders of Mesa's shader cache for the environment's values (empty when unset): below
// MESA_SHADER_CACHE_DIR (or the older MESA_GLSL_CACHE_DIR) when set, else below the XDG cache
// folder, else below ~/.cache. The environment folder itself is one of them: older Mesa
// versions keep their cache straight in it.
QStringList mesaFolders(const QString& shaderCacheDir, const QString& xdgCacheHome, const QString& home);

// GStreamer's plugin registry for the environment's values (empty when unset): the file that
// GST_REGISTRY_1_0 (or GST_REGISTRY) names, else the folder gstreamer-1.0 below the XDG cache
// folder, else below ~/.cache. Empty when none is absolute.
QStringList gstreamerFolders(const QString& registry, const QString& xdgCacheHome, const QString& home);

// Whether `path` is one of `folders` or lies inside one.
bool holds(const QStringList& folders, const QString& path);

}  // namespace OwnCaches
