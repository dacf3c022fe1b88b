#include "Defaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QIODevice>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QMetaType>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <cmath>
#include <limits>

namespace {

// The settings file is one JSON object, a member per key. Keys are taken as they are: none of
// ours contains the "/" that QSettings would read as a group.
bool readJson(QIODevice& device, QSettings::SettingsMap& map) {
    const QByteArray bytes = device.readAll();
    if (bytes.trimmed().isEmpty()) return true;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    // A damaged file reads as empty settings rather than failing every read after it.
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return true;
    const QJsonObject object = doc.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (it->isNull() || it->isUndefined()) continue;
        map.insert(it.key(), it->toVariant());
    }
    return true;
}

bool writeJson(QIODevice& device, const QSettings::SettingsMap& map) {
    QJsonObject object;
    for (auto it = map.begin(); it != map.end(); ++it)
        object.insert(it.key(), QJsonValue::fromVariant(it.value()));
    return device.write(QJsonDocument(object).toJson(QJsonDocument::Indented)) >= 0;
}

QSettings::Format jsonFormat() {
    static const QSettings::Format format =
        QSettings::registerFormat(QStringLiteral("json"), readJson, writeJson);
    return format;
}

bool isNumber(const QVariant& v) {
    switch (v.metaType().id()) {
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Double:
        case QMetaType::Float:
            return true;
        default:
            return false;
    }
}

bool isText(const QVariant& v) {
    return v.metaType().id() == QMetaType::QString;
}

}  // namespace

Defaults& Defaults::standard() {
    static Defaults instance(standardPath(), QCoreApplication::arguments());
    return instance;
}

QString Defaults::standardPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QLatin1String("/Plenko/settings.json");
}

// QSettings writes its changes at the next turn of the event loop after one, with an fsync and
// a lock file: inside the click that made it. The store leaves that to its own timer.
class Defaults::Store : public QSettings {
  public:
    Store(const QString& filePath) : QSettings(filePath, jsonFormat()) {}

  protected:
    bool event(QEvent* e) override {
        if (e->type() == QEvent::UpdateRequest) return true;
        return QSettings::event(e);
    }
};

// Times the writes on the application's thread: restarted by each change, so a burst writes
// once, and never later than five delays after the first change it has not written. Writes at
// the application's quit too. The owner is detached (under m_ownerLock) before it goes, so a
// write under way ends before the store does.
class Defaults::WriteTimer : public QObject {
  public:
    WriteTimer(Defaults* owner, std::chrono::milliseconds delay) : m_owner(owner), m_delay(delay) {
        m_timer.setSingleShot(true);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] { write(); });
        QCoreApplication* app = QCoreApplication::instance();
        QObject::connect(app, &QCoreApplication::aboutToQuit, this, [this] { write(); });
        if (thread() != app->thread()) moveToThread(app->thread());
    }

    // From any thread.
    void changed() {
        QMetaObject::invokeMethod(this, [this] { restart(); });
    }

    void detach() {
        QMutexLocker lock(&m_ownerLock);
        m_owner = nullptr;
    }

  private:
    void restart() {
        if (!m_firstChange.isValid()) m_firstChange.start();
        const auto left = std::chrono::milliseconds(5 * m_delay.count() - m_firstChange.elapsed());
        m_timer.start(std::max(std::chrono::milliseconds(0), std::min(m_delay, left)));
    }

    void write() {
        m_timer.stop();
        m_firstChange.invalidate();
        QMutexLocker lock(&m_ownerLock);
        if (m_owner) m_owner->sync();
    }

    QMutex m_ownerLock;
    Defaults* m_owner;  // guarded by m_ownerLock
    const std::chrono::milliseconds m_delay;
    QTimer m_timer{this};         // on this object's thread
    QElapsedTimer m_firstChange;  // on this object's thread: since the first change not written
};

namespace {

// Deletes the timer on its own thread; it no longer calls its owner.
void dropTimer(QObject* timer) {
    if (!timer) return;
    if (timer->thread() == QThread::currentThread())
        delete timer;
    else
        timer->deleteLater();
}

}  // namespace

Defaults::Defaults(const QString& filePath, const QStringList& arguments,
                   std::chrono::milliseconds writeDelay)
    : m_store(std::make_unique<Store>(filePath)),
      m_arguments(parseArguments(arguments)),
      m_timer(QCoreApplication::instance() ? new WriteTimer(this, writeDelay) : nullptr, [](WriteTimer* t) {
          if (t) t->detach();
          dropTimer(t);
      }) {}

Defaults::~Defaults() {
    m_timer.reset();
    QMutexLocker lock(&m_lock);
    m_store->sync();
}

QHash<QString, QString> Defaults::parseArguments(const QStringList& arguments) {
    QHash<QString, QString> out;
    for (qsizetype i = 1; i + 1 < arguments.size(); ++i) {
        const QString& a = arguments[i];
        if (a.size() < 2 || !a.startsWith(QLatin1Char('-'))) continue;
        out.insert(a.mid(1), arguments[i + 1]);
        ++i;
    }
    return out;
}

bool Defaults::parseBool(QStringView text) {
    qsizetype i = 0;
    while (i < text.size() && text[i].isSpace()) ++i;
    if (i < text.size() && (text[i] == QLatin1Char('+') || text[i] == QLatin1Char('-'))) ++i;
    while (i < text.size() && text[i] == QLatin1Char('0')) ++i;
    if (i >= text.size()) return false;
    const QChar c = text[i];
    return c == QLatin1Char('Y') || c == QLatin1Char('y') || c == QLatin1Char('T') || c == QLatin1Char('t') ||
           (c >= QLatin1Char('1') && c <= QLatin1Char('9'));
}

QVariant Defaults::objectLocked(const QString& key) const {
    if (auto it = m_arguments.find(key); it != m_arguments.end()) return QVariant(*it);
    return m_store->value(key);
}

QVariant Defaults::object(const QString& key) const {
    QMutexLocker lock(&m_lock);
    return objectLocked(key);
}

std::optional<QString> Defaults::argument(const QString& key) const {
    // m_arguments is constant after construction: no lock needed.
    if (auto it = m_arguments.find(key); it != m_arguments.end()) return *it;
    return std::nullopt;
}

bool Defaults::boolValue(const QString& key, bool fallback) const {
    const QVariant v = object(key);
    if (!v.isValid()) return fallback;
    if (v.metaType().id() == QMetaType::Bool) return v.toBool();
    if (isNumber(v)) return v.toDouble() != 0;
    if (isText(v)) return parseBool(v.toString());
    return false;
}

std::optional<bool> Defaults::strictBool(const QString& key) const {
    QMutexLocker lock(&m_lock);
    if (auto it = m_arguments.find(key); it != m_arguments.end()) return parseBool(*it);
    const QVariant v = m_store->value(key);
    if (v.metaType().id() == QMetaType::Bool) return v.toBool();
    return std::nullopt;
}

std::optional<QString> Defaults::string(const QString& key) const {
    const QVariant v = object(key);
    if (isText(v)) return v.toString();
    if (isNumber(v)) {
        const double d = v.toDouble();
        if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.0e15)
            return QString::number(qint64(d));
        return QString::number(d);
    }
    return std::nullopt;
}

std::optional<QStringList> Defaults::stringList(const QString& key) const {
    QVariant v = object(key);
    // A launch argument is text; a list is given as a JSON array ('["/usr/share/doc"]').
    if (isText(v)) {
        const QJsonDocument doc = QJsonDocument::fromJson(v.toString().toUtf8());
        if (!doc.isArray()) return std::nullopt;
        v = doc.array().toVariantList();
    }
    const int type = v.metaType().id();
    if (type == QMetaType::QStringList) return v.toStringList();
    if (type != QMetaType::QVariantList) return std::nullopt;
    QStringList out;
    for (const QVariant& e : v.toList()) {
        if (!isText(e)) return std::nullopt;
        out.append(e.toString());
    }
    return out;
}

std::optional<double> Defaults::number(const QString& key) const {
    const QVariant v = object(key);
    if (isNumber(v)) return v.toDouble();
    if (v.metaType().id() != QMetaType::QString) return std::nullopt;
    bool ok = false;
    const double n = v.toString().toDouble(&ok);
    return ok ? std::optional<double>(n) : std::nullopt;
}

std::optional<qint64> Defaults::integer(const QString& key) const {
    const QVariant v = object(key);
    switch (v.metaType().id()) {
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::UInt:
            return v.toLongLong();
        case QMetaType::ULongLong: {
            const qulonglong u = v.toULongLong();
            if (u > qulonglong(std::numeric_limits<qint64>::max())) return std::nullopt;
            return qint64(u);
        }
        case QMetaType::Double:
        case QMetaType::Float: {
            const double d = v.toDouble();
            // 2^63 itself does not fit; every double below it that is whole does.
            if (!std::isfinite(d) || d != std::trunc(d) || d >= 9223372036854775808.0 ||
                d < -9223372036854775808.0)
                return std::nullopt;
            return qint64(d);
        }
        default:
            return std::nullopt;
    }
}

void Defaults::changed() {
    m_pending = true;
    if (m_timer) m_timer->changed();
}

void Defaults::set(const QString& key, const QVariant& value) {
    QMutexLocker lock(&m_lock);
    m_store->setValue(key, value);
    changed();
}

void Defaults::remove(const QString& key) {
    QMutexLocker lock(&m_lock);
    m_store->remove(key);
    changed();
}

void Defaults::sync() {
    QMutexLocker lock(&m_lock);
    m_store->sync();
    if (m_pending) ++m_fileWrites;
    m_pending = false;
}

int Defaults::fileWrites() const {
    QMutexLocker lock(&m_lock);
    return m_fileWrites;
}
