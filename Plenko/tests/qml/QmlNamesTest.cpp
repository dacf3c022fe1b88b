// No C++ type the views reach has a property and a method of the same name: QML finds the
// property, and a call of the method fails at run time with "is not a function" (the Clean Up
// page's "trash" section once hid its "trash" action, so no group could be trashed). The types
// are those the module "Plenko" registers, as its type description lists them; each is
// checked through its meta-object, the members it inherits included.
#include <gtest/gtest.h>

#include <QFile>
#include <QMetaMethod>
#include <QMetaProperty>
#include <QMetaType>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QRegularExpression>
#include <QSet>
#include <memory>

namespace {

// The C++ class names of the components in the module's type description.
QStringList componentNames() {
    QFile file(QStringLiteral(PLENKO_QMLTYPES));
    if (!file.open(QIODevice::ReadOnly)) return {};
    QStringList names;
    bool inComponent = false;
    static const QRegularExpression name(QStringLiteral(R"(^\s*name:\s*"([^"]+)\")"));
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine());
        if (line.trimmed() == QLatin1String("Component {")) {
            inComponent = true;
            continue;
        }
        if (!inComponent) continue;
        if (const QRegularExpressionMatch m = name.match(line); m.hasMatch()) {
            names.append(m.captured(1));
            inComponent = false;
        }
    }
    return names;
}

// The class in `mo`'s chain that declares its method (or property) number `index`.
const QMetaObject* declarer(const QMetaObject* mo, int index, bool property) {
    while (mo->superClass() && index < (property ? mo->propertyOffset() : mo->methodOffset()))
        mo = mo->superClass();
    return mo;
}

// "Class.name" for each method of `mo` that shares its name with a property, where at least
// one of the two is declared by a class of `ours`.
QStringList clashes(const QMetaObject* mo, const QSet<QString>& ours) {
    QHash<QByteArray, int> properties;
    for (int i = 0; i < mo->propertyCount(); ++i) properties.insert(mo->property(i).name(), i);
    QStringList out;
    QSet<QByteArray> seen;
    for (int i = 0; i < mo->methodCount(); ++i) {
        const QMetaMethod method = mo->method(i);
        if (method.access() == QMetaMethod::Private) continue;
        const QByteArray methodName = method.name();
        const auto p = properties.constFind(methodName);
        if (p == properties.cend() || seen.contains(methodName)) continue;
        const QString byMethod = QString::fromLatin1(declarer(mo, i, false)->className());
        const QString byProperty = QString::fromLatin1(declarer(mo, *p, true)->className());
        if (!ours.contains(byMethod) && !ours.contains(byProperty)) continue;
        seen.insert(methodName);
        out.append(QString::fromLatin1(mo->className()) + QLatin1Char('.') + QString::fromLatin1(methodName) +
                   QStringLiteral(" (property of ") + byProperty + QStringLiteral(", method of ") + byMethod +
                   QLatin1Char(')'));
    }
    return out;
}

TEST(QmlNames, NoTypeHasAPropertyAndAMethodOfOneName) {
    // Importing the module registers its types, and with them their meta-types.
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));
    QQmlComponent component(&engine);
    component.setData("import QtQml\nimport Plenko\nQtObject {}", QUrl(QStringLiteral("qrc:/NamesHost.qml")));
    std::unique_ptr<QObject> host(component.create());
    ASSERT_NE(host, nullptr) << component.errorString().toStdString();

    const QStringList names = componentNames();
    ASSERT_GT(names.size(), 50) << "the type description " PLENKO_QMLTYPES " lists too few types";
    const QSet<QString> ours(names.cbegin(), names.cend());
    QStringList found, missing;
    for (const QString& name : names) {
        QMetaType type = QMetaType::fromName((name + QLatin1Char('*')).toUtf8());
        if (!type.isValid() || !type.metaObject()) type = QMetaType::fromName(name.toUtf8());
        if (!type.isValid() || !type.metaObject()) {
            missing.append(name);
            continue;
        }
        found += clashes(type.metaObject(), ours);
    }
    EXPECT_TRUE(found.isEmpty()) << found.join(QLatin1Char('\n')).toStdString();
    // Nearly every listed type is reached (a few are namespaces of enums only).
    EXPECT_LT(missing.size(), names.size() / 10) << missing.join(QLatin1Char(' ')).toStdString();
}

}  // namespace
