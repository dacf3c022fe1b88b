/*
 * Reads and writes one settings key and keeps the objects that share it in step. A write goes to
 * the store first and is then announced by key through one process-wide signal. Objects with that
 * key, the writer included, answer with valueChanged, and value() reads the store afresh because
 * no result is cached here.
 */
#include "UserDefault.h"

#include "AppState.h"
#include "Defaults.h"

namespace {

// Tells every UserDefault that a key was written.
class KeyWrites final : public QObject {
    Q_OBJECT
  public:
    static KeyWrites& instance() {
        static KeyWrites writes;
        return writes;
    }
  signals:
    void written(const QString& key);
};

}  // namespace

UserDefault::UserDefault(QObject* parent) : QObject(parent) {
    connect(&KeyWrites::instance(), &KeyWrites::written, this, [this](const QString& key) {
        if (key == m_key) emit valueChanged();
    });
}

AppState* UserDefault::appState() const {
    return m_state;
}

void UserDefault::setAppState(AppState* state) {
    if (m_state == state) return;
    m_state = state;
    emit valueChanged();
}

void UserDefault::setKey(const QString& key) {
    if (m_key == key) return;
    m_key = key;
    emit valueChanged();
}

void UserDefault::setFallback(const QVariant& fallback) {
    m_fallback = fallback;
    emit valueChanged();
}

QVariant UserDefault::value() const {
    if (!m_state || m_key.isEmpty()) return m_fallback;
    const Defaults& store = *m_state->defaults();
    // The fallback's type picks the reader. With a fallback of false, a key for which strictBool
    // finds nothing gives false; with an int fallback, a stored 3 comes back as a qint64.
    switch (m_fallback.typeId()) {
        case QMetaType::Bool:
            return store.strictBool(m_key).value_or(m_fallback.toBool());
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::Double:
            if (const std::optional<qint64> n = store.integer(m_key)) return QVariant::fromValue(*n);
            return m_fallback;
        default: {
            const QVariant held = store.object(m_key);
            return held.isValid() ? held : m_fallback;
        }
    }
}

// Emits no valueChanged itself: the writer hears its own announcement like the others. Without a
// state or key, the write is dropped.
void UserDefault::setValue(const QVariant& value) {
    if (!m_state || m_key.isEmpty()) return;
    m_state->defaults()->set(m_key, value);
    emit KeyWrites::instance().written(m_key);
}

#include "UserDefault.moc"
