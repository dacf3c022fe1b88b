// The legal documents among the application's resources: the licence agreement and the privacy
// policy (Markdown-like texts, drawn by LegalDocView from the blocks parse() makes) and the
// acknowledgements (an HTML page opened in the user's browser).
//
// Resources live in the folder resourceDir() names: "resources" beside the executable in a
// build, "share/plenko" beside its "bin" folder when installed.
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QAbstractListModel>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

enum class LegalDoc { eula, privacy };

namespace LegalDocs {

// "EULA" gives eula, "PRIVACY" privacy (exactly, case matters); anything else none.
std::optional<LegalDoc> fromRawValue(const QString& value);
QString rawValue(LegalDoc doc);
// "License Agreement", "Privacy Policy"; "Plenko" without a document.
QString windowTitle(std::optional<LegalDoc> doc);

// The folder of the application's resources; an override set for tests wins.
QString resourceDir();
void setResourceDirForTesting(const QString& dir);

// The document's file (its raw value with the extension "md"); none when it is missing.
std::optional<QString> path(LegalDoc doc);
// THIRD_PARTY_NOTICES.html; none when it is missing.
std::optional<QString> noticesPath();
// Opens the acknowledgements page with the desktop's handler; nothing when it is missing.
void openNotices();

}  // namespace LegalDocs

// One displayed block of a document.
struct LegalBlock {
    enum class Kind { h1, h2, bullet, row, text };
    Kind kind = Kind::text;
    QString text;       // all but rows
    QStringList cells;  // rows

    bool operator==(const LegalBlock&) const = default;

    // The blocks of a document's text, one per line that is not blank and not a table
    // separator ("|---"); lines are trimmed of spaces and tabs first. "## " makes h2, "# " h1,
    // "- " a bullet, "|" a table row of its trimmed cells (empty pieces between pipes give no
    // cell), anything else text.
    static QList<LegalBlock> parse(const QString& text);
    // The blocks of a document: its file parsed, or the single text "This document is missing
    // from the app." when there is no document, no file, or the file is not UTF-8 text.
    static QList<LegalBlock> load(std::optional<LegalDoc> doc);
};

// The blocks of one document for LegalDocView, and its window title. GUI thread only.
class LegalDocModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    // The raw value the window was opened with ("EULA", "PRIVACY", anything else).
    Q_PROPERTY(QString value READ value WRITE setValue NOTIFY valueChanged)
    Q_PROPERTY(QString title READ title NOTIFY valueChanged)

  public:
    enum class Role { Kind = Qt::UserRole + 1, Text, Cells };
    Q_ENUM(Role)

    explicit LegalDocModel(QObject* parent = nullptr) : QAbstractListModel(parent) {}

    QString value() const { return m_value; }
    void setValue(const QString& value);
    QString title() const { return LegalDocs::windowTitle(LegalDocs::fromRawValue(m_value)); }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // "h1", "h2", "bullet", "row", "text".
    static QString kindName(LegalBlock::Kind kind);

  signals:
    void valueChanged();

  private:
    QString m_value;
    QList<LegalBlock> m_blocks;
};
