/*
 * Builds the update feed address from the build's web site, once per process; scheme, host and
 * port carry over, while path, query and user name are dropped.
 */
#include "AppLinks.h"

#include "BundleInfo.h"

namespace AppLinks {

QUrl website() {
    static const QUrl url(BundleInfo::website());
    return url;
}

QUrl updateFeed() {
    static const QUrl url = feedFor(website());
    return url;
}

QUrl feedFor(const QUrl& site) {
    if (!site.isValid() || site.host().isEmpty()) return QUrl();
    QUrl feed;
    feed.setScheme(site.scheme());
    feed.setHost(site.host());
    feed.setPort(site.port());
    feed.setPath(QStringLiteral("/update.json"));
    return feed;
}

}  // namespace AppLinks
