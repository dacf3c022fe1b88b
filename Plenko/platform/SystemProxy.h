// The desktop's proxy configuration, as the three settings the proxy rule reads:
// "kCFNetworkProxiesProxyAutoDiscoveryEnable" (1 when proxies are looked up by discovery),
// "kCFNetworkProxiesProxyAutoConfigEnable" (1 when a configuration script is used) and
// "kCFNetworkProxiesProxyAutoConfigURLString" (that script's URL). Manual and no proxies give
// an empty map. Also the desktop's network settings, where the user changes it.
#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace SystemProxy {

inline constexpr QLatin1String discoveryKey{"kCFNetworkProxiesProxyAutoDiscoveryEnable"};
inline constexpr QLatin1String configKey{"kCFNetworkProxiesProxyAutoConfigEnable"};
inline constexpr QLatin1String configURLKey{"kCFNetworkProxiesProxyAutoConfigURLString"};

// GNOME's org.gnome.system.proxy through GSettings: mode 'auto' with an empty "autoconfig-url"
// is discovery, with a URL a configuration script. Empty when the schema is not installed.
QVariantMap gnome();

// KDE's proxy settings in the file `kioslaverc`: ProxyType 3 is discovery, 2 a configuration
// script at "Proxy Config Script".
QVariantMap kde(const QString& kioslaverc);

// The "auto_proxy" variable of `env` (a configuration script's URL), when set and not empty.
QVariantMap environment(const QProcessEnvironment& env);

// The configuration in effect: the variable when set, else KDE's file on a KDE desktop, else
// GNOME's.
QVariantMap current();

// The program and arguments that open the desktop's network proxy settings: the first found of
// gnome-control-center's network panel and KDE's proxy module. Empty when neither is installed.
QStringList settingsCommand();

// Starts settingsCommand() (a fixed argument list, no shell); false when there is none or it
// could not start.
bool openSettings();

}  // namespace SystemProxy
