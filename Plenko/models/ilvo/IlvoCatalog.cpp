/*
 * Joins a fixed table of models with the ids kept in the settings store, and edits the stored
 * part. The stored ids are filtered on each read, so an entry that is malformed or matches a
 * built-in id stays in the store but is not listed.
 */
#include "IlvoCatalog.h"

#include "Defaults.h"
#include "IlvoRunner.h"

namespace {

const QString kCustomKey = QStringLiteral("ilvoCustomModels");

const QList<IlvoCatalog::Model>& builtIn() {
    static const QList<IlvoCatalog::Model> models = {
        {QStringLiteral("b71d402/ilvo-multilingual-mlx"), QStringLiteral("Ilvo Multilingual"),
         QStringLiteral("Default. Smaller and faster. Reads descriptions in more than English."),
         QStringLiteral("Apache-2.0"), QStringLiteral("≈ 650 MB")},
        {QStringLiteral("b71d402/ilvo-mlx"), QStringLiteral("Ilvo"),
         QStringLiteral("English, ModernBERT-large. Reads the file description."),
         QStringLiteral("Apache-2.0"), QStringLiteral("≈ 850 MB")},
        {QStringLiteral("b71d402/ilvo-typed-decisions-mlx"), QStringLiteral("Ilvo Typed Decisions"),
         QStringLiteral("Longer context for the same kind of decision. Reads the file description."),
         QStringLiteral("Apache-2.0"), QStringLiteral("≈ 850 MB")},
    };
    return models;
}

bool isBuiltIn(const QString& id) {
    for (const IlvoCatalog::Model& m : builtIn())
        if (m.id == id) return true;
    return false;
}

}  // namespace

namespace IlvoCatalog {

QList<Model> all(const Defaults& defaults) {
    QList<Model> models = builtIn();
    for (const QString& id : defaults.stringList(kCustomKey).value_or(QStringList())) {
        // A stored id that is not owner/name is never listed, so never fetched or deleted.
        if (isBuiltIn(id) || !IlvoRunner::validId(id)) continue;
        // The id doubles as the title. The size stays empty, so size() gives the same empty text
        // for an added model as for an unknown id.
        models.append({id, id,
                       QStringLiteral("A Hugging Face model you added. It has to be a Ilvo checkpoint."),
                       QStringLiteral("As published"), QString()});
    }
    return models;
}

QString size(const Defaults& defaults, const QString& id) {
    for (const Model& m : all(defaults))
        if (m.id == id) return m.size;
    return {};
}

void remember(Defaults& defaults, const QString& id) {
    if (isBuiltIn(id) || !IlvoRunner::validId(id)) return;
    QStringList stored = defaults.stringList(kCustomKey).value_or(QStringList());
    // A second install of the same model keeps its first place in the list.
    if (stored.contains(id)) return;
    stored.append(id);
    defaults.set(kCustomKey, stored);
}

void forget(Defaults& defaults, const QString& id) {
    QStringList stored = defaults.stringList(kCustomKey).value_or(QStringList());
    // The id is not checked for validity here, so an entry that all() hides can still be removed.
    stored.removeAll(id);
    defaults.set(kCustomKey, stored);
}

}  // namespace IlvoCatalog
