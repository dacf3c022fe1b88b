/*
 * Turns the stored document choices into what a form shows, and a picked row back into a stored
 * choice. Captions, row lists and flags are worked out on each call from the settings, the
 * engine's running state and tool look-ups, so there is no second copy to keep in step. A new
 * settings object, a new engine and a refresh all go through bump(), whose one signal stands for
 * every such reading. Pickers are named by plain strings that rows(), current() and choose() must
 * spell alike, and a row's number is its place in the ChoiceTable of its enumeration.
 */
#include "DocSettingsForm.h"

#include "DiskCompression.h"
#include "FormRows.h"
#include "Tools.h"

namespace {

using FormRows::row;
using PDFMode = DocSettings::PDFMode;
using OfficeMode = DocSettings::OfficeMode;
using ArchiveFormat = DocSettings::ArchiveFormat;
using TextFormat = DocSettings::TextFormat;

// Keeps no result of its own, so each refresh() of the view asks Tools again.
bool found(const char* tool) {
    return Tools::find(QLatin1String(tool)).has_value();
}

// A picker row whose option needs `tool`: disabled, and its label followed by `suffix`, when
// the tool is missing.
QVariantMap needing(const char* label, const char* tool, const char* suffix) {
    // With 7zz present, the archive picker's second row reads "7z" and is enabled; without it, the
    // row reads "7z (needs 7-Zip)" and is disabled. Label and flag come from one look-up and so
    // cannot disagree.
    const bool ok = found(tool);
    return row(QString::fromUtf8(label) + (ok ? QString() : QString::fromUtf8(suffix)), ok);
}

}  // namespace

DocSettingsForm::DocSettingsForm(QObject* parent) : QObject(parent) {}

void DocSettingsForm::setSettings(DocSettings* settings) {
    // A false answer from the follower ends the call with no signal at all. Otherwise
    // settingsChanged() serves bindings on the object itself, and bump() those on the values read
    // through it, which may all differ now.
    if (!m_follower.setSettings(settings)) return;
    emit settingsChanged();
    bump();
}

void DocSettingsForm::setEngine(ShrinkEngine* engine) {
    if (!m_follower.setEngine(engine)) return;
    emit engineChanged();
    bump();
}

void DocSettingsForm::bump() {
    // Raised before the signal, so that a binding woken by changed() already sees the new number.
    // The pickers' functions have no notify signal of their own: a binding calls them again only
    // because it reads the revision too.
    ++m_revision;
    emit changed();
}

void DocSettingsForm::refresh() {
    bump();
}

const DocSettings::Values& DocSettingsForm::values() const {
    // The result is a reference, so the fallback is static: it has to outlive the call. A form
    // without settings therefore shows lossless, repack, tar.xz, xz and "off".
    static const DocSettings::Values defaults;
    return settings() ? settings()->values() : defaults;
}

bool DocSettingsForm::enabled() const {
    const ShrinkEngine* engine = m_follower.engine();
    // Without an engine nothing can be running, so the form stays usable.
    return !(engine && engine->running());
}

QVariantList DocSettingsForm::rows(const QString& picker) const {
    // The rows must stand in the order of the ChoiceTable cases, because current() and choose()
    // convert by position alone: archive row 1 is "7z" here and sevenZip there. A row added or
    // moved on one side only would store another choice than the one shown.
    if (picker == QLatin1String("pdf"))
        return {row(QStringLiteral("Lossless")), row(QStringLiteral("Smaller (photos as JPEG)")),
                needing("Smallest (Ghostscript)", "gs", " (needs Ghostscript)")};
    if (picker == QLatin1String("office"))
        return {row(QStringLiteral("Repack only (lossless)")),
                row(QStringLiteral("Also shrink big pictures"))};
    if (picker == QLatin1String("archive"))
        return {row(QStringLiteral("tar.xz")), needing("7z", "7zz", " (needs 7-Zip)"),
                needing("tar.zst", "zstd", " (needs zstd)")};
    if (picker == QLatin1String("text"))
        return {row(QStringLiteral("xz (built in)")), needing("zstd", "zstd", " (needs zstd)")};
    return {};
}

int DocSettingsForm::current(const QString& picker) const {
    const DocSettings::Values& v = values();
    if (picker == QLatin1String("pdf")) return FormRows::rowOf(v.pdf);
    if (picker == QLatin1String("office")) return FormRows::rowOf(v.office);
    if (picker == QLatin1String("archive")) return FormRows::rowOf(v.archive);
    if (picker == QLatin1String("text")) return FormRows::rowOf(v.text);
    // An unknown picker has no row to mark; rows() gives it an empty list to match.
    return -1;
}

void DocSettingsForm::choose(const QString& picker, int row) {
    DocSettings* s = settings();
    // A row shown as unavailable is never stored, however it was picked.
    if (!s || FormRows::disabledAt(rows(picker), row)) return;
    // disabledAt() answers false for a row outside the list, so the range is left to caseAt(): row
    // -1, or row 3 of the archive picker, yields no case and nothing is stored. An unknown picker
    // matches no branch.
    if (picker == QLatin1String("pdf")) {
        if (auto m = FormRows::caseAt<PDFMode>(row)) s->setPdf(*m);
    } else if (picker == QLatin1String("office")) {
        if (auto m = FormRows::caseAt<OfficeMode>(row)) s->setOffice(*m);
    } else if (picker == QLatin1String("archive")) {
        if (auto f = FormRows::caseAt<ArchiveFormat>(row)) s->setArchive(*f);
    } else if (picker == QLatin1String("text")) {
        if (auto f = FormRows::caseAt<TextFormat>(row)) s->setText(*f);
    }
}

bool DocSettingsForm::keepOpenable() const {
    return values().keepOpenable;
}

void DocSettingsForm::setKeepOpenable(bool on) {
    if (DocSettings* s = settings()) s->setKeepOpenable(on);
}

bool DocSettingsForm::keepOpenableEnabled() const {
    // The last operand keeps a stored "on" from being stuck where the disks cannot compress. Once
    // it is turned off there, the switch becomes disabled.
    return enabled() && (DiskCompression::available() || keepOpenable());
}

QString DocSettingsForm::keepOpenableCaption() const {
    // Availability is tested before the choice, as a stored "on" would otherwise get the last
    // text, which says that the file system is compressing the documents.
    if (!DiskCompression::available())
        return keepOpenable()
                   ? QStringLiteral(
                         "Not available on this computer: its file systems can't compress files on "
                         "disk. While this is on, documents are left as they are; turn it off to "
                         "re-pack them as below.")
                   : QStringLiteral(
                         "Not available on this computer: its file systems can't compress files on disk.");
    if (!keepOpenable())
        return QStringLiteral("Off: PDFs, Office files, archives and big text files are re-packed as below.");
    return QStringLiteral(
        "Every document is compressed on disk by the file system instead: same name, same format, opens as "
        "before. Saves 30–70% on text and Office files; copies to other drives take the full size again. The "
        "options below are not used.");
}

bool DocSettingsForm::optionsEnabled() const {
    // Depends on the stored choice alone: an "on" disables the options even where the disks cannot
    // compress, which agrees with the caption.
    return !keepOpenable();
}

QString DocSettingsForm::pdfCaption() const {
    switch (values().pdf) {
        case PDFMode::lossless:
            return QStringLiteral(
                "Re-packs the PDF's structure and compression with qpdf. Pages, text and images stay exactly "
                "as "
                "they are.");
        case PDFMode::smaller:
            return QStringLiteral(
                "qpdf re-saves the PDF with its photos as JPEG where that is smaller. Text stays sharp; "
                "photos "
                "lose some detail.");
        case PDFMode::max:
            return QStringLiteral(
                "Ghostscript's “ebook” setting: photos at 150 dpi. Smallest, and the slowest. Ghostscript is "
                "AGPL software you install yourself; Plenko only runs it.");
    }
    // Reached only by a value outside the enumeration. The switch has no default, so a compiler
    // can warn when a new mode lacks its caption.
    return QString();
}

QString DocSettingsForm::qpdfWarning() const {
    // Both qpdf modes need qpdf: nothing else re-saves a PDF here.
    if (values().pdf == PDFMode::max || found("qpdf")) return QString();
    return QStringLiteral(
        "qpdf isn't installed: PDFs can't be shrunk until it is. Install it in Settings › Optional "
        "downloads.");
}

QString DocSettingsForm::officeCaption() const {
    if (values().office == OfficeMode::images)
        return QStringLiteral(
            "Also re-saves pictures over 1 MB inside them at quality 85 and at most 2560 px. Good for slide "
            "decks full of photos.");
    return QStringLiteral(
        "Word, Excel, PowerPoint and OpenDocument files are zip files inside. They're re-zipped at maximum "
        "compression; the content is unchanged.");
}

QString DocSettingsForm::archiveCaption() const {
    // The caption follows the stored choice, not the tools found: the install hint is shown
    // whether or not the tool is there.
    switch (values().archive) {
        case ArchiveFormat::tarXz:
            return QStringLiteral(
                "Built into the desktop: opens with a double-click in the file manager. Usually 20–40% "
                "smaller "
                "than zip.");
        case ArchiveFormat::sevenZip:
            return QStringLiteral("Often the smallest. Needs 7-Zip or The Unarchiver to open (") +
                   Tools::installHint(QStringLiteral("sevenzip"), QStringLiteral("7zip")) +
                   QStringLiteral(").");
        case ArchiveFormat::tarZst:
            return QStringLiteral("Nearly as small as xz and much faster to open. Needs zstd (") +
                   Tools::installHint(QStringLiteral("zstd"), QStringLiteral("zstd")) + QStringLiteral(").");
    }
    return QString();
}

QString DocSettingsForm::textCaption() const {
    const TextFormat f = values().text;
    // The choice's stored text doubles as the file extension, so for zst the example reads
    // “data.csv.zst”.
    return QStringLiteral("Logs, CSV, JSON, XML and SQL dumps: “data.csv” becomes “data.csv.") + rawValue(f) +
           QStringLiteral("”, usually 80–95% smaller. ") +
           (f == TextFormat::zst
                ? QStringLiteral("Get the original back with zstd -d.")
                : QStringLiteral("Double-click it in the file manager to get the original back."));
}

QString DocSettingsForm::outputCaption() const {
    if (keepOpenable())
        return QStringLiteral(
            "Compressed files replace their originals (which go to the Trash, so History can undo it).");
    return QStringLiteral("Files that wouldn't get at least 5% smaller are left alone. Dates are kept.");
}
