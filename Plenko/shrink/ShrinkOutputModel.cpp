/*
 * Gives the output picker a view of whichever settings object it is handed. Each read and write
 * goes through target() at the time of the call, so a foreign or destroyed object reads as the
 * defaults and drops writes.
 */
#include "ShrinkOutputModel.h"

#include "DisplayPath.h"
#include "StoredShrinkSettings.h"

ShrinkOutputModel::ShrinkOutputModel(QObject* parent) : QObject(parent) {}

void ShrinkOutputModel::setSettings(QObject* settings) {
    if (m_object == settings) return;
    // Otherwise the settings left behind would still emit changed() here.
    disconnect(m_connection);
    m_object = settings;
    if (auto* stored = qobject_cast<StoredShrinkSettings*>(settings))
        m_connection = connect(stored, &StoredShrinkSettings::changed, this, &ShrinkOutputModel::changed);
    emit changed();
}

// m_object turns null by itself when the settings are destroyed, and the cast of null is null.
ShrinkSettings* ShrinkOutputModel::target() const {
    return qobject_cast<StoredShrinkSettings*>(m_object.data());
}

int ShrinkOutputModel::output() const {
    const ShrinkSettings* s = target();
    return s ? int(s->output()) : 0;
}

void ShrinkOutputModel::setOutput(int output) {
    // Checked before the cast, so -1 or 3 changes nothing.
    if (ShrinkSettings* s = target(); s && output >= 0 && output <= 2) s->setOutput(ShrinkOutput(output));
}

bool ShrinkOutputModel::folderChosen() const {
    const ShrinkSettings* s = target();
    return s && s->folder().has_value();
}

QString ShrinkOutputModel::folderText() const {
    const ShrinkSettings* s = target();
    if (!s || !s->folder()) return QStringLiteral("No folder chosen");
    return displayPath(*s->folder());
}

QUrl ShrinkOutputModel::folderUrl() const {
    const ShrinkSettings* s = target();
    return s && s->folder() ? QUrl::fromLocalFile(*s->folder()) : QUrl();
}

void ShrinkOutputModel::chooseFolder(const QUrl& folder) {
    ShrinkSettings* s = target();
    if (!s || !folder.isLocalFile()) return;
    s->setFolder(folder.toLocalFile());
}
