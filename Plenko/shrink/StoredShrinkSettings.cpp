/*
 * Loads the output choice and target folder once, at construction, then keeps the members and the
 * store in step: each setter hands both to SettingsStore, and `changed` fires only when that call
 * returns true.
 */
#include "StoredShrinkSettings.h"

#include "SettingsStore.h"

StoredShrinkSettings::StoredShrinkSettings(Defaults& defaults, const char* outputKey, const char* folderKey,
                                           QObject* parent)
    : QObject(parent), m_d(defaults), m_outputKey(outputKey), m_folderKey(folderKey) {
    m_output = SettingsStore::choice(m_d, m_outputKey, ShrinkOutput::beside);
    m_folder = SettingsStore::folder(m_d, m_folderKey);
}

void StoredShrinkSettings::setOutput(ShrinkOutput output) {
    if (SettingsStore::assign(m_d, m_output, output, m_outputKey)) emit changed();
}

void StoredShrinkSettings::setFolder(const std::optional<QString>& folder) {
    if (SettingsStore::assignFolder(m_d, m_folder, folder, m_folderKey)) emit changed();
}
