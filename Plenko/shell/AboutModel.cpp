/*
 * Builds the About window's texts from the bundle map and the site's address on each call, and
 * passes its commands on to the document opener, the notices page or the desktop's browser.
 */
#include "AboutModel.h"

#include <QDesktopServices>

#include "LegalDoc.h"

AboutModel::AboutModel(QVariantMap bundle, QUrl website, QObject* parent)
    : QObject(parent), m_bundle(std::move(bundle)), m_website(std::move(website)) {}

// Tests the stored type, not whether it converts: a build number held as an integer gives the
// fallback. With "1.2" and no usable build, the version line reads "Version 1.2 (?)".
QString AboutModel::text(const char* key, const QString& fallback) const {
    const QVariant v = m_bundle.value(QString::fromLatin1(key));
    return v.metaType().id() == QMetaType::QString ? v.toString() : fallback;
}

QString AboutModel::versionLine() const {
    const QString unknown = QStringLiteral("?");
    return QStringLiteral("Version ") + text("CFBundleShortVersionString", unknown) + QStringLiteral(" (") +
           text("CFBundleVersion", unknown) + QLatin1Char(')');
}

QString AboutModel::websiteLabel() const {
    const QString host = m_website.host();
    return host.isEmpty() ? QStringLiteral("Website") : host;
}

QString AboutModel::copyright() const {
    return text("NSHumanReadableCopyright", QString());
}

void AboutModel::openDocument(const QString& name) const {
    if (m_openDocument) m_openDocument(name);
}

void AboutModel::openNotices() const {
    LegalDocs::openNotices();
}

// An address without a host opens nothing, though its label still reads "Website".
void AboutModel::openWebsite() const {
    if (hasWebsite()) QDesktopServices::openUrl(m_website);
}
