// The application's two web addresses: the product web site (shown in the About window) and
// the update feed, "/update.json" on the same host. Both are empty in a build made without a
// web site.
#pragma once

#include <QUrl>

namespace AppLinks {

QUrl website();
QUrl updateFeed();

// The feed address for a web site: its scheme and host with the path "/update.json"; empty
// for an address without a host.
QUrl feedFor(const QUrl& site);

}  // namespace AppLinks
