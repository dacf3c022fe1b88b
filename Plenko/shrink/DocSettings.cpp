/*
 * Keeps the document shrink choices in step with the settings store and turns them into the
 * options for a run. The constructor loads the stored values, each setter writes one back and
 * emits changed only if assign returns true, and options() builds a fresh snapshot, looking up the
 * external tools again on each call.
 */
#include "DocSettings.h"

#include "SettingsStore.h"
#include "ShrinkOptions.h"
#include "Tools.h"

namespace {

using namespace SettingsStore;

bool found(const char* tool) {
    return Tools::find(QLatin1String(tool)).has_value();
}

}  // namespace

DocSettings::DocSettings(Defaults& defaults, QObject* parent)
    : StoredShrinkSettings(defaults, "docOutput", "docFolder", parent) {
    const Values fallback;
    m_values.pdf = choice(m_d, "docPDF", fallback.pdf);
    m_values.office = choice(m_d, "docOffice", fallback.office);
    m_values.archive = choice(m_d, "docArchive", fallback.archive);
    m_values.text = choice(m_d, "docText", fallback.text);
    // Takes no fallback from Values, unlike the four choices above.
    m_values.keepOpenable = m_d.boolValue(QStringLiteral("docKeepOpenable"));
}

void DocSettings::setPdf(PDFMode v) {
    if (assign(m_d, m_values.pdf, v, "docPDF")) emit changed();
}
void DocSettings::setOffice(OfficeMode v) {
    if (assign(m_d, m_values.office, v, "docOffice")) emit changed();
}
void DocSettings::setArchive(ArchiveFormat v) {
    if (assign(m_d, m_values.archive, v, "docArchive")) emit changed();
}
void DocSettings::setText(TextFormat v) {
    if (assign(m_d, m_values.text, v, "docText")) emit changed();
}
void DocSettings::setKeepOpenable(bool v) {
    if (assign(m_d, m_values.keepOpenable, v, "docKeepOpenable")) emit changed();
}
ShrinkOptions DocSettings::options() const {
    ShrinkOptions o;
    o.output = output();
    o.folder = folder();
    o.keepMetadata = true;
    o.media = MediaSettings::Values{};
    o.docs = m_values;
    // Downgrades touch only the copy in o, so the stored choice survives and applies again once
    // the tool is found.
    if (o.docs.pdf == PDFMode::max && !found("gs")) o.docs.pdf = PDFMode::lossless;
    // Each format is checked against its own tool: tarZst without zstd becomes tarXz even when 7zz
    // is present.
    if ((o.docs.archive == ArchiveFormat::sevenZip && !found("7zz")) ||
        (o.docs.archive == ArchiveFormat::tarZst && !found("zstd")))
        o.docs.archive = ArchiveFormat::tarXz;
    if (o.docs.text == TextFormat::zst && !found("zstd")) o.docs.text = TextFormat::xz;
    return o;
}
