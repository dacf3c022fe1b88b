// Role names of a list model derived from its role enum (declared with Q_ENUM): each
// key with its first letter in lower case, so "FileName" is the QML role "fileName".
#pragma once

#include <QByteArray>
#include <QChar>
#include <QHash>
#include <QMetaEnum>

template <class Role>
QHash<int, QByteArray> roleNamesOf() {
    QHash<int, QByteArray> names;
    const QMetaEnum roles = QMetaEnum::fromType<Role>();
    for (int i = 0; i < roles.keyCount(); ++i) {
        QByteArray key(roles.key(i));
        key[0] = char(QChar::toLower(ushort(key[0])));
        names.insert(roles.value(i), key);
    }
    return names;
}
