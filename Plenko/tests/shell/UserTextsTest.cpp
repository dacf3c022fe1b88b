// The application's own texts as its sources hold them: every string literal of its QML and C++
// (tests aside, comments skipped) is read, so a text brought over from another platform fails
// here before anyone reads it in a window.
//  - No shown text names the Mac ("this Mac", "Entire Mac", ...) or iCloud, says the tools come
//    "from Homebrew" (they come from the system's packages here), sends the user to a part of
//    another system's Photos app, calls Plenko's folder photo library the "Photos library" of
//    that app, or points at a "~/Library" folder, which a Linux home does not have; the texts a
//    model reads as its input are kept word for word (the model was trained on them) and are
//    the only exception.
//  - No attached ToolTip (the style's shared tooltip, which reads markup) shows anything but a
//    fixed text: a name, a path or a message goes through PlainToolTip.
#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QStringList>

namespace {

struct Literal {
    QString file;  // relative to the source root
    int line = 0;
    QString text;  // with its quotes
};

// The string literals of a C++ or QML source: comments, character literals and raw strings are
// told apart so that a quote inside them starts nothing.
QList<Literal> literals(const QString& file, const QString& src) {
    QList<Literal> out;
    const bool qml = file.endsWith(QLatin1String(".qml"));
    int line = 1;
    for (qsizetype i = 0; i < src.size(); ++i) {
        const QChar c = src[i];
        if (c == QLatin1Char('\n')) {
            ++line;
        } else if (src.mid(i, 2) == QLatin1String("//")) {
            while (i < src.size() && src[i] != QLatin1Char('\n')) ++i;
            --i;
        } else if (src.mid(i, 2) == QLatin1String("/*")) {
            const qsizetype end = src.indexOf(QLatin1String("*/"), i + 2);
            const qsizetype stop = end < 0 ? src.size() : end + 2;
            line += int(src.mid(i, stop - i).count(QLatin1Char('\n')));
            i = stop - 1;
        } else if (!qml && c == QLatin1Char('R') && src.mid(i + 1, 1) == QLatin1String("\"")) {
            const qsizetype open = src.indexOf(QLatin1Char('('), i);
            const QString close = QLatin1Char(')') + src.mid(i + 2, open - i - 2) + QLatin1Char('"');
            const qsizetype end = src.indexOf(close, open);
            const qsizetype stop = end < 0 ? src.size() : end + close.size();
            out.append({file, line, src.mid(i + 1, stop - i - 1)});
            line += int(src.mid(i, stop - i).count(QLatin1Char('\n')));
            i = stop - 1;
        } else if (c == QLatin1Char('"') || c == QLatin1Char('\'') || (qml && c == QLatin1Char('`'))) {
            qsizetype j = i + 1;
            while (j < src.size() && src[j] != c && src[j] != QLatin1Char('\n'))
                j += src[j] == QLatin1Char('\\') ? 2 : 1;
            // A C++ character literal is no text.
            if (qml || c == QLatin1Char('"')) out.append({file, line, src.mid(i, j - i + 1)});
            i = j;
        }
    }
    return out;
}

QList<Literal> applicationLiterals() {
    const QString root = QStringLiteral(PLENKO_SOURCE_ROOT) + QStringLiteral("/Plenko");
    QList<Literal> all;
    QDirIterator it(root, {QStringLiteral("*.qml"), QStringLiteral("*.cpp"), QStringLiteral("*.h")},
                    QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString rel = path.mid(root.size() - 6);
        if (rel.startsWith(QLatin1String("Plenko/tests/"))) continue;
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) continue;
        all.append(literals(rel, QString::fromUtf8(f.readAll())));
    }
    return all;
}

// Words of another system's Photos app: its menu path, its button, its library's name for
// Plenko's folder library, its Recently Deleted album.
const QRegularExpression& photosAppWords() {
    static const QRegularExpression words(
        QStringLiteral("Photos (›|\\\\u203a) Recently Deleted|click Recover|into Terminal\\b|"
                       "\\bPhotos library\\b|Recently Deleted in Photos\\b"));
    return words;
}

// A folder of another system's home layout.
const QRegularExpression& otherHomeWords() {
    static const QRegularExpression words(QStringLiteral("~/Library\\b"));
    return words;
}

std::string where(const Literal& l) {
    return (l.file + QLatin1Char(':') + QString::number(l.line) + QStringLiteral(": ") + l.text)
        .toStdString();
}

TEST(UserTexts, TheReaderFindsTextsAndSkipsComments) {
    const QString src = QStringLiteral(
        "// \"in a comment\"\n"
        "const char q = '\"'; /* \"in a block\"\n\"still\" */ QString a = \"one\";\n"
        "auto r = QStringLiteral(R\"(a \"quoted\" part)\"); auto b = \"two \\\" three\";\n");
    QStringList texts;
    for (const Literal& l : literals(QStringLiteral("x.cpp"), src)) texts << QString::number(l.line) + l.text;
    EXPECT_EQ(texts, (QStringList{QStringLiteral("3\"one\""), QStringLiteral("4\"(a \"quoted\" part)\""),
                                  QStringLiteral("4\"two \\\" three\"")}));
    QStringList qml;
    for (const Literal& l : literals(QStringLiteral("x.qml"), QStringLiteral("text: 'it\\'s' + `t`\n")))
        qml << l.text;
    EXPECT_EQ(qml, (QStringList{QStringLiteral("'it\\'s'"), QStringLiteral("`t`")}));
}

TEST(UserTexts, NoShownTextNamesTheMacOrAnotherSystemsPhotosApp) {
    // The decision model's own prompt, read by the model and never shown.
    const QStringList modelInput{QStringLiteral("Plenko/models/ilvo/IlvoEngine.cpp")};
    static const QRegularExpression mac(QStringLiteral("\\bMac\\b|\\biCloud\\b|\\bfrom Homebrew\\b"));
    const QRegularExpression& photosApp = photosAppWords();
    const QRegularExpression& otherHome = otherHomeWords();
    const QList<Literal> all = applicationLiterals();
    ASSERT_GT(all.size(), 5000) << "the sources were not found";
    int kept = 0;
    for (const Literal& l : all) {
        if (modelInput.contains(l.file)) {
            kept += mac.match(l.text).hasMatch();
            continue;
        }
        EXPECT_FALSE(mac.match(l.text).hasMatch()) << where(l);
        EXPECT_FALSE(photosApp.match(l.text).hasMatch()) << where(l);
        EXPECT_FALSE(otherHome.match(l.text).hasMatch()) << where(l);
    }
    EXPECT_GT(kept, 0) << "the model's prompt keeps its own words";
}

// The patterns above catch the texts they are meant for, and the words that must stay pass.
TEST(UserTexts, ThePatternsTellOtherSystemsWordsFromOurs) {
    const QRegularExpression& photosApp = photosAppWords();
    const QRegularExpression& otherHome = otherHomeWords();
    EXPECT_TRUE(photosApp.match(QStringLiteral("\" in your Photos library?\"")).hasMatch());
    EXPECT_FALSE(photosApp.match(QStringLiteral("\" in your photo library?\"")).hasMatch());
    // The library's folder keeps its name; a Photos part of the model is not a library.
    EXPECT_FALSE(photosApp.match(QStringLiteral("\"/Photos Library.photoslibrary\"")).hasMatch());
    EXPECT_FALSE(photosApp.match(QStringLiteral("\"Download Photos Part\"")).hasMatch());
    EXPECT_TRUE(otherHome.match(QStringLiteral("\"App data (~/Library)\"")).hasMatch());
    EXPECT_FALSE(otherHome.match(QStringLiteral("\"/Library/Mail/\"")).hasMatch());
    EXPECT_TRUE(
        photosApp.match(QStringLiteral("\"go to Recently Deleted in Photos for 30 days\"")).hasMatch());
    EXPECT_FALSE(photosApp.match(QStringLiteral("\"the library's Recently Deleted folder\"")).hasMatch());
}

TEST(UserTexts, AttachedToolTipsShowOnlyFixedTexts) {
    const QString root = QStringLiteral(PLENKO_SOURCE_ROOT) + QStringLiteral("/Plenko");
    static const QRegularExpression attached(QStringLiteral("^\\s*ToolTip\\.text:\\s*(.*)$"),
                                             QRegularExpression::MultilineOption);
    static const QRegularExpression fixed(QStringLiteral(
        R"(^(?:(?:qsTr\()?"(?:[^"\\]|\\.)*"\)?|[\w.!&|=\s()<>]+\?\s*"(?:[^"\\]|\\.)*"\s*:\s*"(?:[^"\\]|\\.)*")\s*$)"));
    QDirIterator it(root, {QStringLiteral("*.qml")}, QDir::Files, QDirIterator::Subdirectories);
    int seen = 0;
    while (it.hasNext()) {
        const QString path = it.next();
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
        for (int i = 0; i < lines.size(); ++i) {
            const QRegularExpressionMatch m = attached.match(lines[i]);
            if (!m.hasMatch()) continue;
            ++seen;
            QString value = m.captured(1);
            // A value continued on the next line (an operator ends this one, or the next begins with one).
            while (i + 1 < lines.size() && (value.trimmed().endsWith(QLatin1Char(':')) ||
                                            value.trimmed().endsWith(QLatin1Char('?')) ||
                                            value.trimmed().endsWith(QLatin1Char('+')) ||
                                            lines[i + 1].trimmed().startsWith(QLatin1Char(':')) ||
                                            lines[i + 1].trimmed().startsWith(QLatin1Char('+'))))
                value += QLatin1Char(' ') + lines[++i].trimmed();
            EXPECT_TRUE(fixed.match(value.trimmed()).hasMatch())
                << path.mid(root.size() - 6).toStdString() << ':' << i + 1
                << ": ToolTip.text: " << value.toStdString() << " (use PlainToolTip)";
        }
    }
    EXPECT_GT(seen, 20) << "the views were not found";
}

}  // namespace
