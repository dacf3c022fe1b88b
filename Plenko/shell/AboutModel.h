// The texts of the About window, from the bundle keys and the web site's address: the version
// line, the web link's label and the rights notice. Missing or non-text keys fall back ("?"
// in the version line, an empty notice, "Website" for a site without a host).
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantMap>
#include <functional>

class AboutModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the application with its bundle keys")
    Q_PROPERTY(QString versionLine READ versionLine CONSTANT)
    Q_PROPERTY(QString websiteLabel READ websiteLabel CONSTANT)
    Q_PROPERTY(QUrl website READ website CONSTANT)
    Q_PROPERTY(bool hasWebsite READ hasWebsite CONSTANT)
    Q_PROPERTY(QString copyright READ copyright CONSTANT)

  public:
    AboutModel(QVariantMap bundle, QUrl website, QObject* parent = nullptr);

    // "Version " + short version + " (" + build + ")".
    QString versionLine() const;
    // The site's host name, or "Website".
    QString websiteLabel() const;
    QUrl website() const { return m_website; }
    bool hasWebsite() const { return m_website.isValid() && !m_website.host().isEmpty(); }
    QString copyright() const;

    // How "License Agreement" and "Privacy" open their window: with "EULA" or "PRIVACY".
    void setOpenDocument(std::function<void(const QString&)> open) { m_openDocument = std::move(open); }
    Q_INVOKABLE void openDocument(const QString& name) const;
    // "Acknowledgements": the notices page in the browser; nothing when it is missing.
    Q_INVOKABLE void openNotices() const;
    Q_INVOKABLE void openWebsite() const;

  private:
    QString text(const char* key, const QString& fallback) const;

    const QVariantMap m_bundle;
    const QUrl m_website;
    std::function<void(const QString&)> m_openDocument;
};
