/*
 * Finds the legal documents in the resource folder, turns their text into blocks and serves these
 * as a list model. Setting the model's value does the whole path at once on the calling thread:
 * value to document, document to file, bytes to text, text to blocks. A failure along the way
 * gives a one-block message in place of an error. The folder is worked out afresh at each lookup,
 * so a test override applies from the next one on.
 */
#include "LegalDoc.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaEnum>
#include <QStringDecoder>
#include <QUrl>

#include "RoleNames.h"

namespace {

// Empty means no override. As a function-local static it is built on first use, whatever the order
// in which other statics are set up.
QString& resourceOverride() {
    static QString dir;
    return dir;
}

std::optional<QString> existing(const QString& name) {
    const QString p = LegalDocs::resourceDir() + QLatin1Char('/') + name;
    if (QFileInfo(p).isFile()) return p;
    return std::nullopt;
}

// Spaces and tabs only: other white space (line ends, form feeds) stays.
QString trimBlanks(const QString& s) {
    // [from, to) is the part kept. For a space, a tab, "a b" and a space, from stops at 2 and to
    // at 5, which leaves "a b" with its inner space. An all-blank string ends with from equal to
    // to and gives an empty one.
    qsizetype from = 0, to = s.size();
    auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (from < to && blank(s[from])) ++from;
    while (to > from && blank(s[to - 1])) --to;
    return s.mid(from, to - from);
}

bool isNewline(QChar c) {
    // Line feed, vertical tab, form feed, carriage return, next line, line and paragraph
    // separators: each ends a line on its own.
    switch (c.unicode()) {
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x85:
        case 0x2028:
        case 0x2029:
            return true;
        default:
            return false;
    }
}

}  // namespace

namespace LegalDocs {

std::optional<LegalDoc> fromRawValue(const QString& value) {
    if (value == QLatin1String("EULA")) return LegalDoc::eula;
    if (value == QLatin1String("PRIVACY")) return LegalDoc::privacy;
    return std::nullopt;
}

QString rawValue(LegalDoc doc) {
    // Whatever is not eula is written as PRIVACY, so a further document needs its own case here,
    // in windowTitle() and in fromRawValue().
    return doc == LegalDoc::eula ? QStringLiteral("EULA") : QStringLiteral("PRIVACY");
}

QString windowTitle(std::optional<LegalDoc> doc) {
    if (!doc) return QStringLiteral("Plenko");
    return *doc == LegalDoc::eula ? QStringLiteral("License Agreement") : QStringLiteral("Privacy Policy");
}

QString resourceDir() {
    if (!resourceOverride().isEmpty()) return resourceOverride();
    const QString bin = QCoreApplication::applicationDirPath();
    const QString beside = bin + QStringLiteral("/resources");
    if (QFileInfo(beside).isDir()) return beside;
    // Not checked for existence; a missing folder shows up as a missing file in existing(). An
    // executable in "/usr/bin" gives "/usr/share/plenko".
    return QDir::cleanPath(bin + QStringLiteral("/../share/plenko"));
}

// An empty `dir` takes the override off again.
void setResourceDirForTesting(const QString& dir) {
    resourceOverride() = dir;
}

std::optional<QString> path(LegalDoc doc) {
    return existing(rawValue(doc) + QStringLiteral(".md"));
}

std::optional<QString> noticesPath() {
    return existing(QStringLiteral("THIRD_PARTY_NOTICES.html"));
}

void openNotices() {
    if (auto p = noticesPath()) QDesktopServices::openUrl(QUrl::fromLocalFile(*p));
}

}  // namespace LegalDocs

QList<LegalBlock> LegalBlock::parse(const QString& text) {
    QList<LegalBlock> blocks;
    QString line;
    auto take = [&blocks](const QString& raw) {
        const QString t = trimBlanks(raw);
        // Has to come before the row case, which would also match the leading pipe.
        if (t.isEmpty() || t.startsWith(QLatin1String("|---"))) return;
        LegalBlock b;
        // The blank after the mark is part of each test, so "### Terms" matches neither heading
        // and "-x" is no bullet; both become text with their marks kept.
        if (t.startsWith(QLatin1String("## "))) {
            b.kind = Kind::h2;
            b.text = t.mid(3);
        } else if (t.startsWith(QLatin1String("# "))) {
            b.kind = Kind::h1;
            b.text = t.mid(2);
        } else if (t.startsWith(QLatin1String("- "))) {
            b.kind = Kind::bullet;
            b.text = t.mid(2);
        } else if (t.startsWith(QLatin1Char('|'))) {
            b.kind = Kind::row;
            // "| Name | Use |" gives two cells, as the empty pieces outside the outer pipes are
            // skipped. Pieces are trimmed only after that test, so "| a | | b |" gives three
            // cells, the middle one empty, while "a||b" within a row loses the column between.
            for (const QString& piece : t.split(QLatin1Char('|'), Qt::SkipEmptyParts))
                b.cells.append(trimBlanks(piece));
        } else {
            b.text = t;
        }
        blocks.append(std::move(b));
    };
    for (QChar c : text) {
        // A CR LF pair ends two lines, the second of them empty; take() drops it, so such files
        // give no extra blocks.
        if (isNewline(c)) {
            take(line);
            line.clear();
        } else {
            line.append(c);
        }
    }
    // The last line may have no line end. If it had one, this line is empty and dropped.
    take(line);
    return blocks;
}

QList<LegalBlock> LegalBlock::load(std::optional<LegalDoc> doc) {
    const QList<LegalBlock> missing{
        LegalBlock{Kind::text, QStringLiteral("This document is missing from the app."), {}}};
    if (!doc) return missing;
    const std::optional<QString> file = LegalDocs::path(*doc);
    if (!file) return missing;
    QFile f(*file);
    if (!f.open(QIODevice::ReadOnly)) return missing;
    const QByteArray bytes = f.readAll();
    // Stateless makes a character cut off at the end of the file an error instead of being held
    // back for more input. hasError() tells the result only after the conversion below.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8(bytes);
    if (utf8.hasError()) return missing;
    return parse(text);
}

void LegalDocModel::setValue(const QString& value) {
    // A new model already has an empty value but no blocks, so setting an empty value first must
    // still load the message block.
    if (m_value == value && !m_blocks.isEmpty()) return;
    beginResetModel();
    m_value = value;
    m_blocks = LegalBlock::load(LegalDocs::fromRawValue(value));
    endResetModel();
    emit valueChanged();
}

int LegalDocModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_blocks.size());
}

QVariant LegalDocModel::data(const QModelIndex& index, int role) const {
    // A role outside the enum, such as Qt::DisplayRole, matches no case below and gives an invalid
    // QVariant.
    if (!index.isValid() || index.row() >= m_blocks.size()) return {};
    const LegalBlock& b = m_blocks[index.row()];
    switch (Role(role)) {
        case Role::Kind:
            return kindName(b.kind);
        case Role::Text:
            return b.text;
        case Role::Cells:
            return b.cells;
    }
    return {};
}

QHash<int, QByteArray> LegalDocModel::roleNames() const {
    return roleNamesOf<Role>();
}

QString LegalDocModel::kindName(LegalBlock::Kind kind) {
    switch (kind) {
        case LegalBlock::Kind::h1:
            return QStringLiteral("h1");
        case LegalBlock::Kind::h2:
            return QStringLiteral("h2");
        case LegalBlock::Kind::bullet:
            return QStringLiteral("bullet");
        case LegalBlock::Kind::row:
            return QStringLiteral("row");
        case LegalBlock::Kind::text:
            return QStringLiteral("text");
    }
    return QString();
}
