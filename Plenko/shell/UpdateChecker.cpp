/*
 * Asks a web address which version is current and reports the outcome through alerts. A check is a
 * chain of coroutines: check() awaits fetch() for the bytes, has decodeFeed() turn them into a
 * Feed, compares versions with isNewer() and hands a newer one to offer(). Failures travel as
 * CoreError from fetch() and decodeFeed() to check(), which shows them or, when not interactive,
 * drops them. The checker may be destroyed while a coroutine waits, so check() and offer() hold a
 * QPointer to it and test it before they touch members again.
 */
#include "UpdateChecker.h"

#include <QCoroSignal>
#include <QDateTime>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <limits>

#include "Alerts.h"
#include "CoreError.h"
#include "Defaults.h"

namespace {

// Holds seconds as given by Deps::now, so checkIfDue() can subtract one from the other directly.
const QString kCheckedAt = QStringLiteral("updateCheckedAt");
constexpr double kDay = 86400;

// Gives a value only when the variant really holds a QString: a missing key gives none, and so
// does a number, which toString() would have turned into text. An empty string still counts as a
// value.
std::optional<QString> textValue(const QVariantMap& bundle, const char* key) {
    const QVariant v = bundle.value(QString::fromLatin1(key));
    if (v.metaType().id() == QMetaType::QString) return v.toString();
    return std::nullopt;
}

// A whole decimal number with an optional sign, as a 64-bit integer; 0 for anything else
// (empty, other characters, out of range).
qint64 versionNumber(QStringView piece) {
    qsizetype i = 0;
    bool negative = false;
    if (i < piece.size() && (piece[i] == u'+' || piece[i] == u'-')) negative = piece[i++] == u'-';
    if (i == piece.size()) return 0;
    // Accumulated as a negative number, so that the most negative value fits too.
    qint64 value = 0;
    constexpr qint64 kMin = std::numeric_limits<qint64>::min();
    for (; i < piece.size(); ++i) {
        const QChar c = piece[i];
        if (c < u'0' || c > u'9') return 0;
        const int digit = c.unicode() - u'0';
        // Tested before the step, because the step itself could overflow. Division rounds toward
        // zero, which makes the limit exact: with value -922337203685477580, digit 8 gives a limit
        // of -922337203685477580 and passes, while digit 9 gives -922337203685477579 and the piece
        // counts as 0.
        if (value < (kMin + digit) / 10) return 0;
        value = value * 10 - digit;
    }
    if (!negative) {
        // The lowest value has no positive counterpart in 64 bits, so negating it would overflow.
        if (value == kMin) return 0;
        return -value;
    }
    return value;
}

QList<qint64> versionParts(const QString& version) {
    QString s = version;
    static const QRegularExpression cut(QStringLiteral("[-+]"));
    // "2.4.0-beta+7" leaves "2.4.0", so a pre-release compares equal to its release. Skipping
    // empty pieces lets a text with a leading "-" still give its number; a text of signs alone
    // leaves no piece, stays whole and ends up counting as 0.
    const QStringList pieces = version.split(cut, Qt::SkipEmptyParts);
    if (!pieces.isEmpty()) s = pieces.front();
    auto trimmed = [](QChar c) { return c == u'v' || c == u'V' || c == u' '; };
    qsizetype from = 0, to = s.size();
    while (from < to && trimmed(s[from])) ++from;
    while (to > from && trimmed(s[to - 1])) --to;
    QList<qint64> parts;
    // Empty pieces are dropped, not counted as 0: "1..2" gives 1 and 2.
    for (const QString& p : s.mid(from, to - from).split(QLatin1Char('.'), Qt::SkipEmptyParts))
        parts.append(versionNumber(p));
    return parts;
}

bool isLoopbackHost(const QString& host) {
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
    // QHostAddress parses literal addresses and looks up no names, so a host name other than
    // localhost gives a null address and is refused.
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

}  // namespace

UpdateChecker::UpdateChecker(Config config, Deps deps, QObject* parent)
    : QObject(parent), m_config(std::move(config)), m_deps(std::move(deps)) {}

QString UpdateChecker::currentVersion() const {
    return textValue(m_deps.bundle, "CFBundleShortVersionString").value_or(QStringLiteral("0"));
}

QString UpdateChecker::name() const {
    if (auto n = textValue(m_deps.bundle, "CFBundleDisplayName")) return *n;
    if (auto n = textValue(m_deps.bundle, "CFBundleName")) return *n;
    return QStringLiteral("Plenko");
}

bool UpdateChecker::isNewer(const QString& a, const QString& b) {
    const QList<qint64> x = versionParts(a);
    const QList<qint64> y = versionParts(b);
    // The first position that differs decides: "1.10" against "1.9" compares 10 with 9 and is
    // newer. "1.2" and "1.2.0" agree at each position, so neither is newer.
    for (qsizetype i = 0; i < std::max(x.size(), y.size()); ++i) {
        const qint64 l = i < x.size() ? x[i] : 0;
        const qint64 r = i < y.size() ? y[i] : 0;
        if (l != r) return l > r;
    }
    return false;
}

UpdateChecker::Feed UpdateChecker::decodeFeed(const QByteArray& body) {
    QJsonParseError parse{};
    const QJsonDocument doc = QJsonDocument::fromJson(body, &parse);
    if (parse.error != QJsonParseError::NoError || !doc.isObject())
        throw CoreError(QStringLiteral("The update feed is not a valid JSON document."));
    const QJsonObject o = doc.object();
    if (!o.value(QLatin1String("version")).isString())
        throw CoreError(QStringLiteral("The update feed has no version."));
    if (!o.value(QLatin1String("url")).isString())
        throw CoreError(QStringLiteral("The update feed has no download address."));
    Feed feed;
    feed.version = o.value(QLatin1String("version")).toString();
    feed.url = QUrl(o.value(QLatin1String("url")).toString(), QUrl::StrictMode);
    // The address goes to the desktop's URL handler: only a web address over TLS is opened.
    if (!feed.url.isValid() || feed.url.scheme() != QLatin1String("https") || feed.url.host().isEmpty())
        throw CoreError(QStringLiteral("The update feed's download address is not an https address."));
    // Missing or null notes leave feed.notes unset; any other type that is not text, such as a
    // number, makes the whole feed invalid.
    const QJsonValue notes = o.value(QLatin1String("notes"));
    if (notes.isString()) {
        feed.notes = notes.toString();
    } else if (!notes.isUndefined() && !notes.isNull()) {
        throw CoreError(QStringLiteral("The update feed's notes are not text."));
    }
    return feed;
}

bool UpdateChecker::isAllowed(const QUrl& url, bool allowLoopbackHttp) {
    if (!url.isValid() || url.host().isEmpty()) return false;
    if (url.scheme() == QLatin1String("https")) return true;
    return allowLoopbackHttp && url.scheme() == QLatin1String("http") && isLoopbackHost(url.host());
}

// Members are read only before the wait. What is needed after it sits in locals, so the rest does
// not depend on the checker still existing.
QCoro::Task<QByteArray> UpdateChecker::fetch() {
    const bool loopback = m_config.allowLoopbackHttp;
    if (!isAllowed(m_config.feed, loopback))
        throw CoreError(QStringLiteral("the update feed's address is not an https address"));
    QNetworkRequest request(m_config.feed);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    // Under this policy the reply holds at a redirect until redirectAllowed() is emitted, which
    // lets the handler below put the new address through the same rule as the first one.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setRawHeader("Accept", "application/json");
    request.setTransferTimeout(int(m_config.timeout.count()));
    // TLS: the default configuration verifies the peer against the system's certificates.
    QPointer<QNetworkReply> reply = m_deps.network->get(request);
    bool tooLarge = false;
    const qint64 cap = m_config.maxBodyBytes;
    connect(reply.data(), &QNetworkReply::redirected, reply.data(), [reply, loopback](const QUrl& to) {
        if (isAllowed(to, loopback))
            emit reply->redirectAllowed();
        else
            reply->abort();
    });
    // The total is -1 while the length is unknown, and then only the received bytes count; a
    // declared length over the cap ends the transfer early. The handler writes to tooLarge in this
    // coroutine's frame, so it must be disconnected before the frame goes.
    connect(reply.data(), &QNetworkReply::downloadProgress, reply.data(),
            [reply, cap, &tooLarge](qint64 received, qint64 total) {
                if (received > cap || total > cap) {
                    tooLarge = true;
                    reply->abort();
                }
            });
    auto finished = qCoro(reply.data(), &QNetworkReply::finished);
    co_await finished;
    if (!reply) throw CoreError(QStringLiteral("the update check was cancelled"));
    // The deletion waits for the event loop, and nothing below suspends, so the reply can still be
    // read to the end of this method.
    reply->deleteLater();
    disconnect(reply.data(), &QNetworkReply::downloadProgress, nullptr, nullptr);
    // Comes before the error test: abort() leaves an error of its own, whose text would hide the
    // real reason.
    if (tooLarge) throw CoreError(QStringLiteral("the update feed is too large"));
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Without a status no HTTP answer arrived, as with an unknown host, and error() below supplies
    // the text. For an answer such as 404 the number is reported instead of Qt's error string.
    if (status.isValid()) {
        if (status.toInt() != 200)
            throw CoreError(QStringLiteral("the update feed answered ") + QString::number(status.toInt()));
    }
    if (reply->error() != QNetworkReply::NoError) throw CoreError(reply->errorString());
    const QByteArray body = reply->readAll();
    if (body.size() > cap) throw CoreError(QStringLiteral("the update feed is too large"));
    co_return body;
}

QCoro::Task<void> UpdateChecker::check(bool interactive) {
    QPointer<UpdateChecker> self(this);
    AlertPresenter* alerts = m_deps.alerts;
    if (!m_config.feed.isValid() || m_config.feed.host().isEmpty()) {
        if (interactive) {
            Alert alert{
                QStringLiteral("Updates aren't set up in this build"),
                QStringLiteral("Visit the ") + name() + QStringLiteral(" website for the latest version."),
                {}};
            QCoro::Task<int> shown = alerts->show(std::move(alert));
            co_await std::move(shown);
        }
        co_return;
    }
    std::optional<Feed> feed;
    QString failure;
    try {
        QCoro::Task<QByteArray> fetching = fetch();
        const QByteArray body = co_await std::move(fetching);
        if (!self) co_return;
        feed = decodeFeed(body);
    } catch (const CoreError& e) {
        failure = e.message();
    }
    // Needed besides the test inside the try, which an exception from fetch() skips.
    if (!self) co_return;
    if (!feed) {
        if (interactive) {
            Alert alert{QStringLiteral("Couldn't check for updates"), failure, {}};
            QCoro::Task<int> shown = alerts->show(std::move(alert));
            co_await std::move(shown);
        }
        co_return;
    }
    // Only a decoded feed gets this far, so a failed check keeps the old time and the next
    // checkIfDue() tries again. It is set before the offer, so "Later" also holds the daily check
    // off for a day.
    m_deps.defaults->set(kCheckedAt, m_deps.now());
    if (isNewer(feed->version, currentVersion())) {
        QCoro::Task<void> offering = offer(std::move(*feed));
        co_await std::move(offering);
    } else if (interactive) {
        Alert alert{name() + QStringLiteral(" is up to date"),
                    QStringLiteral("You have the latest version, ") + currentVersion() + QStringLiteral("."),
                    {}};
        QCoro::Task<int> shown = alerts->show(std::move(alert));
        co_await std::move(shown);
    }
}

// The feed is taken by value, so it lives in the coroutine's own frame while the alert is open.
QCoro::Task<void> UpdateChecker::offer(Feed feed) {
    QPointer<UpdateChecker> self(this);
    QString info = QStringLiteral("You have ") + currentVersion() + QStringLiteral(".");
    if (feed.notes) info += QStringLiteral("\n\n") + *feed.notes;
    info += QStringLiteral("\n\nDownload it, quit ") + name() +
            QStringLiteral(" and install the new version. Your settings, history and permissions stay.");
    Alert alert{name() + QLatin1Char(' ') + feed.version + QStringLiteral(" is available"),
                info,
                {QStringLiteral("Download"), QStringLiteral("Later")}};
    QCoro::Task<int> shown = m_deps.alerts->show(std::move(alert));
    const int pressed = co_await std::move(shown);
    if (!self) co_return;
    // 0 is the position of "Download" in the button list; any other answer opens nothing.
    if (pressed == 0) m_deps.openUrl(feed.url);
}

QCoro::Task<void> UpdateChecker::checkIfDue() {
    if (m_deps.defaults->string(QStringLiteral("selfTest"))) co_return;
    const QVariant stored = m_deps.defaults->object(kCheckedAt);
    bool ok = false;
    double checkedAt = stored.toDouble(&ok);
    // A missing or non-numeric entry counts as never checked. With a stored 1000000, a call at
    // 1080000 does nothing (80000 s have passed) and one at 1086400 checks.
    if (!ok) checkedAt = 0;
    if (checkedAt > 0 && m_deps.now() - checkedAt < kDay) co_return;
    QCoro::Task<void> checking = check(false);
    co_await std::move(checking);
}
