/*
 * Answers whether to leave animations out from two sources: the portal's last usable value, kept
 * in m_animations, and the stored default while that is unset. askPortal() subscribes to changes
 * and sends one Read, and both routes end in takePortalValue(), which decodes the value and
 * signals when the answer flips. The reply comes asynchronously, so reduced() may first answer
 * from the default and change later.
 */
#include "ReduceMotion.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QQmlEngine>

#include "Defaults.h"

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kNamespace = QStringLiteral("org.gnome.desktop.interface");
const QString kKey = QStringLiteral("enable-animations");

}  // namespace

ReduceMotion& ReduceMotion::shared() {
    static ReduceMotion* instance = new ReduceMotion(Defaults::standard(), true);
    return *instance;
}

ReduceMotion* ReduceMotion::create(QQmlEngine*, QJSEngine*) {
    ReduceMotion* instance = &shared();
    // Without this the QML engine would own the object that create() returns and delete it, while
    // shared() keeps handing it out.
    QQmlEngine::setObjectOwnership(instance, QQmlEngine::CppOwnership);
    return instance;
}

ReduceMotion::ReduceMotion(Defaults& defaults, bool askPortal, QObject* parent)
    : QObject(parent), m_defaults(defaults) {
    if (askPortal) this->askPortal();
}

bool ReduceMotion::reduced() const {
    if (m_animations) return !*m_animations;
    return m_defaults.boolValue(QStringLiteral("reduceMotion"), false);
}

std::optional<bool> ReduceMotion::animationsFromPortal(const QVariant& value) {
    QVariant v = value;
    // Read's answer takes three passes: two wrappers come off, then the Boolean is found. A fourth
    // wrapper would end the loop with no value.
    for (int depth = 0; depth < 4; ++depth) {
        if (v.metaType() == QMetaType::fromType<QDBusVariant>()) {
            v = v.value<QDBusVariant>().variant();
            continue;
        }
        if (v.metaType() == QMetaType::fromType<bool>()) return v.toBool();
        return std::nullopt;
    }
    return std::nullopt;
}

void ReduceMotion::takePortalValue(const QVariant& value) {
    const std::optional<bool> animations = animationsFromPortal(value);
    if (!animations) return;
    // Taken before m_animations changes, since reduced() depends on it. With a default of false, a
    // first portal value of true leaves the answer at false and emits nothing.
    const bool before = reduced();
    m_animations = animations;
    if (reduced() != before) emit reducedChanged();
}

void ReduceMotion::portalSettingChanged(const QString& ns, const QString& key, const QDBusVariant& value) {
    if (ns == kNamespace && key == kKey) takePortalValue(value.variant());
}

void ReduceMotion::askPortal() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    // Subscribed before Read is sent, so a change made between the two is not missed.
    bus.connect(kService, kPath, kInterface, QStringLiteral("SettingChanged"), this,
                SLOT(portalSettingChanged(QString, QString, QDBusVariant)));
    QDBusMessage read = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Read"));
    read << kNamespace << kKey;
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(read, 2000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        const QDBusPendingReply<QDBusVariant> reply = *w;
        if (!reply.isError()) takePortalValue(QVariant::fromValue(reply.value()));
        w->deleteLater();
    });
}
