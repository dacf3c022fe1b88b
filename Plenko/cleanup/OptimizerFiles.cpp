// The two tune-up tasks that only read files: settings files that cannot be read, and
// autostart entries whose program is gone.
#include <sys/stat.h>

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QXmlStreamReader>
#include <algorithm>

#include "Fmt.h"
#include "Optimizer.h"

namespace {

using Kind = OptimizeResult::Kind;

// Settings files larger than this are not looked at: no program keeps its settings in one.
constexpr qint64 kLargestSettings = 16 * 1024 * 1024;

enum class Type { file, folder, other };

Type typeOf(const QString& path) {
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return Type::other;
    if (S_ISREG(st.st_mode)) return Type::file;
    if (S_ISDIR(st.st_mode)) return Type::folder;
    return Type::other;
}

// The folder's entries sorted by name, so results read the same on every file system.
QStringList sortedChildren(const QString& folder) {
    QStringList list = Maintenance::children(folder);
    std::sort(list.begin(), list.end());
    return list;
}

QString fileName(const QString& path) {
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// The settings files whose format has a parser to judge them by: JSON and XML (a ".conf" file
// may be XML too). An INI, rc or other plain file is valid for most programs in any form.
bool isSettingsName(const QString& name) {
    for (const char* suffix : {".json", ".xml", ".conf"})
        if (name.endsWith(QLatin1String(suffix))) return true;
    return false;
}

// The contents when the file is readable and of a size settings have.
std::optional<QByteArray> contents(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kLargestSettings) return std::nullopt;
    return file.readAll();
}

// JSON as hand-edited settings files hold it: "//" and "/* */" comments and a comma before a
// closing bracket are dropped, strings are kept as they are.
QByteArray withoutComments(const QByteArray& bytes) {
    QByteArray out;
    out.reserve(bytes.size());
    bool inString = false;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (inString) {
            out.append(c);
            if (c == '\\' && i + 1 < bytes.size()) {
                out.append(bytes[++i]);
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        const char next = i + 1 < bytes.size() ? bytes[i + 1] : '\0';
        if (c == '/' && next == '/') {
            while (i < bytes.size() && bytes[i] != '\n') ++i;
            out.append('\n');
        } else if (c == '/' && next == '*') {
            const qsizetype end = bytes.indexOf("*/", i + 2);
            i = end < 0 ? bytes.size() : end + 1;
            out.append(' ');
        } else if (c == '}' || c == ']') {
            qsizetype last = out.size() - 1;
            while (last >= 0 && QChar::isSpace(uchar(out[last]))) --last;
            if (last >= 0 && out[last] == ',') out[last] = ' ';
            out.append(c);
        } else {
            inString = c == '"';
            out.append(c);
        }
    }
    return out;
}

bool wellFormedJSON(const QByteArray& bytes) {
    QJsonParseError error;
    QJsonDocument::fromJson(withoutComments(bytes), &error);
    return error.error == QJsonParseError::NoError;
}

bool declaresXML(const QByteArray& bytes) {
    return bytes.trimmed().startsWith("<?xml");
}

bool wellFormedXML(const QByteArray& bytes) {
    QXmlStreamReader reader(bytes);
    while (!reader.atEnd()) reader.readNext();
    return !reader.hasError();
}

// The keys of a desktop entry's "[Desktop Entry]" group, with their values unescaped at the
// string level (\s, \n, \t, \r, \\). None when the first line that is neither empty nor a
// comment is not that group's header.
std::optional<QMap<QString, QString>> desktopEntry(const QByteArray& bytes) {
    const QString text = QString::fromUtf8(bytes);
    QMap<QString, QString> keys;
    bool seenHeader = false;
    bool inEntry = false;
    for (const QString& raw : text.split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
        if (line.startsWith(QLatin1Char('['))) {
            if (!seenHeader && line != QLatin1String("[Desktop Entry]")) return std::nullopt;
            seenHeader = true;
            inEntry = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (!seenHeader) return std::nullopt;
        if (!inEntry) continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0) continue;
        const QString key = line.left(eq).trimmed();
        if (keys.contains(key)) continue;
        const QString value = line.mid(eq + 1).trimmed();
        QString out;
        for (qsizetype i = 0; i < value.size(); ++i) {
            if (value[i] != QLatin1Char('\\') || i + 1 == value.size()) {
                out.append(value[i]);
                continue;
            }
            const QChar next = value[++i];
            if (next == QLatin1Char('s'))
                out.append(QLatin1Char(' '));
            else if (next == QLatin1Char('n'))
                out.append(QLatin1Char('\n'));
            else if (next == QLatin1Char('t'))
                out.append(QLatin1Char('\t'));
            else if (next == QLatin1Char('r'))
                out.append(QLatin1Char('\r'));
            else if (next == QLatin1Char('\\'))
                out.append(QLatin1Char('\\'));
            else
                out.append(QLatin1Char('\\')).append(next);
        }
        keys.insert(key, out);
    }
    if (!seenHeader) return std::nullopt;
    return keys;
}

// The program of an Exec value: its first argument, which may stand in double quotes where a
// backslash escapes the next character.
QString execProgram(const QString& exec) {
    qsizetype i = 0;
    while (i < exec.size() && exec[i].isSpace()) ++i;
    QString program;
    if (i < exec.size() && exec[i] == QLatin1Char('"')) {
        for (++i; i < exec.size() && exec[i] != QLatin1Char('"'); ++i) {
            if (exec[i] == QLatin1Char('\\') && i + 1 < exec.size()) ++i;
            program.append(exec[i]);
        }
        return program;
    }
    while (i < exec.size() && !exec[i].isSpace()) program.append(exec[i++]);
    return program;
}

// Only a file of a format with a parser that fails to parse is broken; an empty file is valid
// (programs write their defaults into it).
bool brokenSettings(const QString& path, const QByteArray& bytes) {
    if (bytes.trimmed().isEmpty()) return false;
    const QString name = fileName(path);
    if (name.endsWith(QLatin1String(".json"))) return !wellFormedJSON(bytes);
    if (name.endsWith(QLatin1String(".xml")) || (name.endsWith(QLatin1String(".conf")) && declaresXML(bytes)))
        return !wellFormedXML(bytes);
    if (name.endsWith(QLatin1String(".desktop"))) {
        const std::optional<QMap<QString, QString>> keys = desktopEntry(bytes);
        if (!keys) return true;
        const auto isTrue = [&keys](const char* key) {
            return keys->value(QString::fromLatin1(key)) == QLatin1String("true");
        };
        // An application started over D-Bus needs no command line, and neither does an entry
        // that hides one: a user's override with Hidden or NoDisplay set is how a system
        // application is taken off the menus, and trashing it would bring the application back.
        if (isTrue("DBusActivatable") || isTrue("Hidden") || isTrue("NoDisplay")) return false;
        return keys->value(QStringLiteral("Type")) == QLatin1String("Application") &&
               !keys->contains(QStringLiteral("Exec"));
    }
    return false;
}

bool missingProgram(const QString& program) {
    return program.startsWith(QLatin1Char('/')) && !QFileInfo::exists(program);
}

}  // namespace

OptimizeResult Optimizer::brokenPreferences(const System& system) {
    // The settings folder one and two levels down, and the user's own desktop files.
    QStringList candidates;
    for (const QString& path : sortedChildren(system.places.config)) {
        const Type type = typeOf(path);
        if (type == Type::file && isSettingsName(fileName(path))) {
            candidates.append(path);
        } else if (type == Type::folder) {
            for (const QString& inner : sortedChildren(path))
                if (typeOf(inner) == Type::file && isSettingsName(fileName(inner))) candidates.append(inner);
        }
    }
    for (const QString& path : sortedChildren(system.places.data + QStringLiteral("/applications")))
        if (path.endsWith(QLatin1String(".desktop")) && typeOf(path) == Type::file) candidates.append(path);

    QList<Maintenance::Entry> broken;
    for (const QString& path : candidates) {
        // A file that cannot be read is not reported.
        if (system.readable && !system.readable(path)) continue;
        const std::optional<QByteArray> bytes = contents(path);
        if (bytes && brokenSettings(path, *bytes)) broken.append(Maintenance::entry(path));
    }
    if (broken.isEmpty()) return {Kind::done, QStringLiteral("All preference files are readable"), {}};
    return {Kind::done, Fmt::count(broken.size(), QStringLiteral("broken file")) + QStringLiteral(" found"),
            broken};
}

OptimizeResult Optimizer::orphanAutostart(const System& system) {
    QList<Maintenance::Entry> orphans;
    for (const QString& path : sortedChildren(system.places.config + QStringLiteral("/autostart"))) {
        if (!path.endsWith(QLatin1String(".desktop"))) continue;
        if (system.readable && !system.readable(path)) continue;
        const std::optional<QByteArray> bytes = contents(path);
        if (!bytes) continue;
        const std::optional<QMap<QString, QString>> keys = desktopEntry(*bytes);
        if (!keys) continue;
        // A bare program name is looked up through PATH at login, so it is never reported.
        const bool gone = missingProgram(keys->value(QStringLiteral("TryExec"))) ||
                          missingProgram(execProgram(keys->value(QStringLiteral("Exec"))));
        if (gone) orphans.append(Maintenance::entry(path));
    }
    if (orphans.isEmpty()) return {Kind::done, QStringLiteral("Every autostart entry's program exists"), {}};
    return {Kind::done,
            Fmt::count(orphans.size(), QStringLiteral("entry"), QStringLiteral("entries")) +
                QStringLiteral(" point to missing programs"),
            orphans};
}
