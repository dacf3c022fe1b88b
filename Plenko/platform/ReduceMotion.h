// Whether the user asked for less motion: the desktop's "enable-animations" setting
// (org.gnome.desktop.interface), read through the desktop portal's Settings interface and
// followed while Plenko runs; without a portal that answers, the Plenko setting
// "reduceMotion" (off by default), read when asked.
//
// GUI thread only. Views read it as the singleton `ReduceMotion` of the module "Plenko".
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QDBusVariant>
#include <QObject>
#include <QVariant>
#include <optional>

class Defaults;
class QJSEngine;
class QQmlEngine;

class ReduceMotion final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool reduced READ reduced NOTIFY reducedChanged)

  public:
    // The application's instance: over Defaults::standard(), asking the session bus's portal.
    static ReduceMotion& shared();
    static ReduceMotion* create(QQmlEngine*, QJSEngine*);

    // An instance over `defaults` that asks the portal only when `askPortal` is true.
    ReduceMotion(Defaults& defaults, bool askPortal, QObject* parent = nullptr);

    // True when animations should be left out.
    bool reduced() const;

    // The portal's answer for "enable-animations": a Boolean, possibly wrapped in variants
    // (Read answers a variant holding the value's variant). None for anything else.
    static std::optional<bool> animationsFromPortal(const QVariant& value);

    // Takes the portal's value of "enable-animations" (what a reply or a change brings).
    void takePortalValue(const QVariant& value);

  signals:
    void reducedChanged();

  private slots:
    void portalSettingChanged(const QString& ns, const QString& key, const QDBusVariant& value);

  private:
    void askPortal();

    Defaults& m_defaults;
    std::optional<bool> m_animations;  // the desktop's setting, once the portal told it
};
