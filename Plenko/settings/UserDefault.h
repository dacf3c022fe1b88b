// One settings key as a property for the views: its value (the fallback while the key holds
// nothing), written back at once. Every UserDefault of one key hears the writes of the others,
// so two views of a key always agree. Over the application state's settings store.
// GUI thread only.
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

class AppState;

class UserDefault : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("AppState.h")
    Q_PROPERTY(AppState* appState READ appState WRITE setAppState NOTIFY valueChanged)
    Q_PROPERTY(QString key READ key WRITE setKey NOTIFY valueChanged)
    Q_PROPERTY(QVariant fallback READ fallback WRITE setFallback NOTIFY valueChanged)
    Q_PROPERTY(QVariant value READ value WRITE setValue NOTIFY valueChanged)

  public:
    explicit UserDefault(QObject* parent = nullptr);

    AppState* appState() const;
    void setAppState(AppState* state);
    QString key() const { return m_key; }
    void setKey(const QString& key);
    QVariant fallback() const { return m_fallback; }
    void setFallback(const QVariant& fallback);

    // A Boolean fallback reads the key as a Boolean, a number one as an integer; anything
    // else is the stored object.
    QVariant value() const;
    void setValue(const QVariant& value);

  signals:
    void valueChanged();

  private:
    QPointer<AppState> m_state;
    QString m_key;
    QVariant m_fallback;
};
