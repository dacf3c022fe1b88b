/*
 * Keeps the scan settings in memory, between the settings store and the options a scan starts
 * with. The constructor loads the fields, the setters pass through assign(), which updates,
 * signals and then saves, and options() converts the fields for the core. The store is not read
 * again after construction, so a value written there by other code goes unseen and is overwritten
 * by the next assignment.
 */
#include "ScanSettings.h"

#include <QDir>
#include <algorithm>

#include "Defaults.h"
#include "SettingsKeys.h"

namespace {

// The constructor and save() share these keys. Changing a text here leaves the user's stored value
// behind under the old key.
const QString kRoots = QStringLiteral("roots");
const QString kIncludeHidden = QStringLiteral("includeHidden");
const QString kOneFilesystem = QStringLiteral("oneFilesystem");
const QString kReadLastUsed = QStringLiteral("readLastUsed");
const QString kFindDupes = QStringLiteral("findDupes");
const QString kDupMinKB = QStringLiteral("dupMinKB");
const QString kIlvoAuto = QStringLiteral("ilvoAuto");
const QString kVisionAuto = QStringLiteral("visionAuto");

// dupMinKB × 1024 must fit a signed 64-bit integer.
constexpr qint64 kMaxDupMinKB = (qint64(1) << 53) - 1;

}  // namespace

ScanSettings::ScanSettings(Defaults& defaults, QObject* parent) : QObject(parent), m_defaults(defaults) {
    // The defaults are the settings table's.
    using namespace SettingsKeys;
    const Defaults& d = m_defaults;
    // The fields are set directly, not through the setters, so loading emits no signal and saves
    // nothing.
    m_roots = d.stringList(kRoots).value_or(fallback(kRoots).toStringList());
    m_includeHidden = d.boolValue(kIncludeHidden, boolFallback(kIncludeHidden));
    m_oneFilesystem = d.boolValue(kOneFilesystem, boolFallback(kOneFilesystem));
    m_readLastUsed = d.boolValue(kReadLastUsed, boolFallback(kReadLastUsed));
    m_findDupes = d.boolValue(kFindDupes, boolFallback(kFindDupes));
    m_dupMinKB = d.integer(kDupMinKB).value_or(integerFallback(kDupMinKB));
    m_ilvoAuto = d.boolValue(kIlvoAuto, boolFallback(kIlvoAuto));
    m_visionAuto = d.boolValue(kVisionAuto, boolFallback(kVisionAuto));
}

// Has to stay in step with the constructor: a field missing here would lose its changes at the
// next start.
void ScanSettings::save() {
    Defaults& d = m_defaults;
    d.set(kRoots, m_roots);
    d.set(kIncludeHidden, m_includeHidden);
    d.set(kOneFilesystem, m_oneFilesystem);
    d.set(kReadLastUsed, m_readLastUsed);
    d.set(kFindDupes, m_findDupes);
    d.set(kDupMinKB, m_dupMinKB);
    d.set(kIlvoAuto, m_ilvoAuto);
    d.set(kVisionAuto, m_visionAuto);
}

template <class T>
void ScanSettings::assign(T& field, const T& value, void (ScanSettings::*changed)()) {
    if (field != value) {
        field = value;
        // The field is already new but the store still old when slots run. A slot may call another
        // setter; the save() below then writes the values as they stand afterwards.
        emit(this->*changed)();
    }
    save();
}

void ScanSettings::setRoots(const QStringList& roots) {
    assign(m_roots, roots, &ScanSettings::rootsChanged);
}

void ScanSettings::setIncludeHidden(bool on) {
    assign(m_includeHidden, on, &ScanSettings::includeHiddenChanged);
}

void ScanSettings::setOneFilesystem(bool on) {
    assign(m_oneFilesystem, on, &ScanSettings::oneFilesystemChanged);
}

void ScanSettings::setReadLastUsed(bool on) {
    assign(m_readLastUsed, on, &ScanSettings::readLastUsedChanged);
}

void ScanSettings::setFindDupes(bool on) {
    assign(m_findDupes, on, &ScanSettings::findDupesChanged);
}

// Kept and saved as given, even when out of range; the limits are applied in options().
void ScanSettings::setDupMinKB(qint64 kb) {
    assign(m_dupMinKB, kb, &ScanSettings::dupMinKBChanged);
}

void ScanSettings::setIlvoAuto(bool on) {
    assign(m_ilvoAuto, on, &ScanSettings::ilvoAutoChanged);
}

void ScanSettings::setVisionAuto(bool on) {
    assign(m_visionAuto, on, &ScanSettings::visionAutoChanged);
}

// `roots` is used in place of m_roots, so that one scan can cover other folders. The two
// automatic-pass settings are not part of the options; ScanRun reads them after the scan.
ScanOptions ScanSettings::options(const QStringList& roots) const {
    ScanOptions options;
    options.roots = roots;
    options.includeHidden = m_includeHidden;
    options.oneFilesystem = m_oneFilesystem;
    options.lastUsed = m_readLastUsed;
    options.dupes = m_findDupes;
    // Clamped before the multiplication, which could overflow otherwise: 4 gives 4096 bytes, 0 or
    // a negative value gives 1024, and the upper limit gives 2^63 - 1024.
    options.dupMinSize = std::clamp<qint64>(m_dupMinKB, 1, kMaxDupMinKB) * 1024;
    return options;
}
