/*
 * Reduces the desktop's proxy settings to a small map that says discovery, a script with its URL,
 * or nothing. current() picks one source: the environment first, then KDE's file or GNOME's
 * settings depending on the desktop. Each reader builds its result through discovery() or
 * script(), so the keys are the same whatever the source. openSettings() is separate and starts
 * the program that settingsCommand() finds.
 */
#include "SystemProxy.h"

#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>

// GLib names a struct member "signals", which Qt's keywords would rewrite.
#undef signals
#include <gio/gio.h>

namespace SystemProxy {

namespace {

QVariantMap discovery() {
    return {{QString(discoveryKey), 1}};
}

QVariantMap script(const QString& url) {
    return {{QString(configKey), 1}, {QString(configURLKey), url}};
}

// Takes ownership of a string GLib allocated: it is copied, then freed here, so the caller must
// not use the pointer again. Null becomes an empty text.
QString takeString(gchar* text) {
    const QString value = QString::fromUtf8(text ? text : "");
    g_free(text);
    return value;
}

}  // namespace

QVariantMap gnome() {
    // g_settings_new aborts the process on a schema that is not installed: look it up first.
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (!source) return {};
    // TRUE also searches the parent sources, so a schema installed in another data folder is
    // found.
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, "org.gnome.system.proxy", TRUE);
    if (!schema) return {};
    QVariantMap result;
    // GSettings aborts on a key the schema lacks too, so both are checked before either is read.
    if (g_settings_schema_has_key(schema, "mode") && g_settings_schema_has_key(schema, "autoconfig-url")) {
        GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
        const QString mode = takeString(g_settings_get_string(settings, "mode"));
        const QString url = takeString(g_settings_get_string(settings, "autoconfig-url"));
        g_object_unref(settings);
        if (mode == QLatin1String("auto")) result = url.isEmpty() ? discovery() : script(url);
    }
    // The lookup returned a reference of its own, released here whether or not the keys were
    // there.
    g_settings_schema_unref(schema);
    return result;
}

QVariantMap kde(const QString& kioslaverc) {
    if (!QFile::exists(kioslaverc)) return {};
    QSettings file(kioslaverc, QSettings::IniFormat);
    file.beginGroup(QStringLiteral("Proxy Settings"));
    // A missing or non-numeric entry reads as 0, which matches neither case below and gives an
    // empty map.
    const int type = file.value(QStringLiteral("ProxyType")).toInt();
    if (type == 3) return discovery();
    if (type == 2) return script(file.value(QStringLiteral("Proxy Config Script")).toString());
    return {};
}

QVariantMap environment(const QProcessEnvironment& env) {
    const QString url = env.value(QStringLiteral("auto_proxy"));
    return url.isEmpty() ? QVariantMap() : script(url);
}

QVariantMap current() {
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // An empty map means the variable gave nothing, so the search goes on to the desktop's
    // settings.
    if (QVariantMap fromEnv = environment(env); !fromEnv.isEmpty()) return fromEnv;
    // The variable may be a colon-separated list, so KDE is looked for anywhere in it.
    if (env.value(QStringLiteral("XDG_CURRENT_DESKTOP"))
            .contains(QLatin1String("KDE"), Qt::CaseInsensitive)) {
        const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
        // An empty answer from KDE's file is final: GNOME's settings are not consulted on a KDE
        // desktop.
        return kde(config + QStringLiteral("/kioslaverc"));
    }
    return gnome();
}

QStringList settingsCommand() {
    const QList<QStringList> candidates = {
        {QStringLiteral("gnome-control-center"), QStringLiteral("network")},
        {QStringLiteral("systemsettings"), QStringLiteral("kcm_proxy")},
    };
    for (const QStringList& command : candidates) {
        const QString program = QStandardPaths::findExecutable(command.first());
        // The name is replaced by the full path found and the arguments are kept, so the first
        // element is the program to start.
        if (!program.isEmpty()) return QStringList{program} + command.mid(1);
    }
    return {};
}

bool openSettings() {
    const QStringList command = settingsCommand();
    if (command.isEmpty()) return false;
    return QProcess::startDetached(command.first(), command.mid(1));
}

}  // namespace SystemProxy
