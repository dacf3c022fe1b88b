// The update check: reads a small JSON document (the update feed: "version", "url", optional
// "notes") and, when it names a version newer than the running one, offers to open its
// download address. It runs on its own at most once a day (checkIfDue, from the main window's
// start) and on "Check for Updates…" (check(true)), and remembers the time of its last
// successful check in the user default "updateCheckedAt".
//
// The feed is fetched only over https with TLS verification, redirects only to https, a
// 20-second limit and a capped body; a build without a feed address says so instead. Plain
// http is accepted only on a loopback address and only when the configuration allows it,
// which only tests do. The download link opens only when it is an https address; any other
// makes the feed invalid.
//
// GUI thread only; two checks may run at once, each with its own alerts.
#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariantMap>
#include <chrono>
#include <functional>
#include <optional>

class AlertPresenter;
class Defaults;
class QNetworkAccessManager;

class UpdateChecker final : public QObject {
    Q_OBJECT

  public:
    struct Feed {
        QString version;
        QUrl url;  // always https
        std::optional<QString> notes;
    };

    struct Config {
        QUrl feed;  // empty or without a host: this build has no update feed
        // Tests only: also accept plain http to 127.0.0.0/8, ::1 or localhost.
        bool allowLoopbackHttp = false;
        qint64 maxBodyBytes = 256 * 1024;
        std::chrono::milliseconds timeout{20000};
    };

    // Everything the check talks to; each must outlive the checker. `bundle` holds the
    // bundle keys (BundleInfo::dictionary() in the application), `now` gives seconds since
    // 1970 and `openUrl` hands the download address to the desktop.
    struct Deps {
        Defaults* defaults = nullptr;
        QNetworkAccessManager* network = nullptr;
        AlertPresenter* alerts = nullptr;
        QVariantMap bundle;
        std::function<void(const QUrl&)> openUrl;
        std::function<double()> now;
    };

    UpdateChecker(Config config, Deps deps, QObject* parent = nullptr);

    // "CFBundleShortVersionString" when it is a text, else "0".
    QString currentVersion() const;
    // "CFBundleDisplayName", else "CFBundleName" (each only when a text), else "Plenko".
    QString name() const;

    // Whether version `a` is newer than `b`: each is cut at its first "-" or "+", trimmed of
    // "v", "V" and spaces, split at "." into 64-bit numbers (anything else counts 0), and the
    // lists compared position by position with 0 for a missing one.
    static bool isNewer(const QString& a, const QString& b);

    // The feed in `body`; throws CoreError naming what makes it invalid.
    static Feed decodeFeed(const QByteArray& body);

    // One check. `interactive` shows the outcomes other than a newer version too (up to date,
    // failure, no feed in this build); a newer version is always offered. Returns once the
    // alert it showed is closed.
    QCoro::Task<void> check(bool interactive);

    // The daily check: nothing while the self-test runs ("selfTest" set) or when the last
    // successful check is less than 86400 s ago (a time in the future included); else
    // check(false).
    QCoro::Task<void> checkIfDue();

  private:
    // Whether `url` may be fetched or followed: https, or loopback http when allowed.
    static bool isAllowed(const QUrl& url, bool allowLoopbackHttp);
    // Fetches the feed's body; throws CoreError with the text the failure alert shows.
    QCoro::Task<QByteArray> fetch();
    QCoro::Task<void> offer(Feed feed);

    const Config m_config;
    const Deps m_deps;
};
