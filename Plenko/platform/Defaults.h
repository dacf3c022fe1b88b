// The application's settings store: one JSON file, $XDG_CONFIG_HOME/Plenko/settings.json, read
// and written through QSettings with a JSON format of our own (so numbers, Booleans, texts and
// lists keep their types), and above it a read-only layer of launch arguments given as
// "-key value". A launch argument wins over the stored value of its key and is never written
// back; its value is always a text.
//
// The readers follow what the settings code of every subsystem expects: `object()` is what the
// store holds for a key (or nothing), and the typed readers say how a held object reads as a
// Boolean, a text, a list of texts or an integer. Safe to use from any thread.
//
// A change is seen by every reader at once and written to the file a little later, with the
// changes made meanwhile (a burst of clicks that each store a setting writes once, off the
// clicks): once no change has come for the write delay, and at the latest five delays after
// the first unwritten one. sync(), the application's quit and the store's destruction write
// what is pending. Each write locks the file and merges what another process wrote in
// between, key by key, and replaces the file whole, so two processes never leave it torn.
#pragma once

#include <QHash>
#include <QMutex>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QVariant>
#include <chrono>
#include <memory>
#include <optional>

class Defaults {
  public:
    // The application's store: the settings file named above, with the launch arguments of
    // QCoreApplication::arguments() (read once, at first use). Kept until the process ends.
    static Defaults& standard();

    // The delay after the last change before pending changes are written.
    static constexpr std::chrono::milliseconds kWriteDelay{400};

    // A store over the settings file at `filePath` (created, with its folder, on the first
    // write) and the launch arguments found in `arguments` (argv, the program name first).
    // Its writes are timed on the application's thread (none without an application: then
    // only sync() and the destruction write).
    Defaults(const QString& filePath, const QStringList& arguments,
             std::chrono::milliseconds writeDelay = kWriteDelay);
    ~Defaults();
    Defaults(const Defaults&) = delete;
    Defaults& operator=(const Defaults&) = delete;

    // The launch argument's text for `key`, else the stored value, else an invalid QVariant.
    QVariant object(const QString& key) const;
    bool contains(const QString& key) const { return object(key).isValid(); }

    // The launch argument's text for `key` alone; none when it was not given at launch,
    // whatever is stored. For one-shot switches that must never come from the settings file.
    std::optional<QString> argument(const QString& key) const;

    // How a held object reads as a Boolean: a Boolean as itself, a number as "not zero", a
    // text by parseBool(), anything else (lists, maps) as false. `fallback` only when no object
    // is held for the key.
    bool boolValue(const QString& key, bool fallback = false) const;

    // The key's value when it is given as a Boolean: a stored Boolean (JSON true/false) as
    // itself, a launch argument's text by parseBool(); none for everything else (stored texts
    // and numbers too). For settings whose default holds unless a Boolean is set.
    std::optional<bool> strictBool(const QString& key) const;

    // The held text; a number reads as its decimal digits; anything else as none.
    std::optional<QString> string(const QString& key) const;

    // The held list when every element is a text; none otherwise (a text is not a list).
    std::optional<QStringList> stringList(const QString& key) const;

    // The held number, whole or not; a launch argument's text when it reads as one; none for
    // Booleans, other texts and everything else.
    std::optional<double> number(const QString& key) const;

    // The held number when it is a whole number that fits 64 bits; none for texts, Booleans,
    // fractions and everything else.
    std::optional<qint64> integer(const QString& key) const;

    // Stores `value` under `key` (a launch argument for the key still wins when read).
    // Texts, Booleans, numbers, lists and maps of those are kept with their types.
    void set(const QString& key, const QVariant& value);
    void remove(const QString& key);

    // Writes pending changes to the file now (they are otherwise written after the write
    // delay, at the application's quit, and at the latest when the store is destroyed), and
    // reads what another process wrote.
    void sync();

    // How many times the store has written its file.
    int fileWrites() const;

    // The Boolean reading of a text: true when, after leading white space, an optional "+"
    // or "-" and any number of "0", the next character is one of Y, y, T, t or a digit 1 to 9.
    static bool parseBool(QStringView text);

    // The "-key value" pairs of `arguments` (the first element, the program, is skipped): an
    // element that begins with "-" and has more after it names a key, the element after it is
    // the value; a later pair for the same key wins.
    static QHash<QString, QString> parseArguments(const QStringList& arguments);

    // Where standard() keeps its file: $XDG_CONFIG_HOME/Plenko/settings.json.
    static QString standardPath();

  private:
    class Store;
    class WriteTimer;
    QVariant objectLocked(const QString& key) const;
    void changed();

    mutable QMutex m_lock;
    std::unique_ptr<QSettings> m_store;  // guarded by m_lock
    bool m_pending = false;              // guarded by m_lock: changes not yet written
    int m_fileWrites = 0;                // guarded by m_lock
    const QHash<QString, QString> m_arguments;
    // Lives on the application's thread; destroyed first.
    std::unique_ptr<WriteTimer, void (*)(WriteTimer*)> m_timer;
};
