// The settings of Shrink Documents: what the user chose for PDF, Office, archive and text
// files, whether documents are only compressed on disk (kept openable), and where shrunk copies
// go. The twin of MediaSettings: one key per choice (beginning "doc"), read once at creation,
// written back on every assignment, observers told only of changes; `options()` replaces a
// choice whose tool is missing by the built-in one.
//
// GUI thread only. AppState owns the instance; the documents engine reads it.
#pragma once

#include "ArchiveFormat.h"
#include "StoredShrinkSettings.h"

class DocSettings final : public StoredShrinkSettings {
    Q_OBJECT

  public:
    enum class PDFMode { lossless, smaller, max };
    Q_ENUM(PDFMode)
    enum class OfficeMode { repack, images };
    Q_ENUM(OfficeMode)
    using ArchiveFormat = ::ArchiveFormat;
    enum class TextFormat { xz, zst };
    Q_ENUM(TextFormat)

    // One full set of document choices, with the settings' defaults.
    struct Values {
        PDFMode pdf = PDFMode::lossless;
        OfficeMode office = OfficeMode::repack;
        ArchiveFormat archive = ArchiveFormat::tarXz;
        TextFormat text = TextFormat::xz;
        bool keepOpenable = false;

        bool operator==(const Values&) const = default;
    };

    // Reads every choice from `defaults` (which must outlive the model); writes nothing.
    explicit DocSettings(Defaults& defaults, QObject* parent = nullptr);

    const Values& values() const { return m_values; }
    void setPdf(PDFMode v);
    void setOffice(OfficeMode v);
    void setArchive(ArchiveFormat v);
    void setText(TextFormat v);
    void setKeepOpenable(bool v);

    ShrinkOptions options() const override;

  private:
    Values m_values;
};

template <>
struct ChoiceTable<DocSettings::PDFMode> {
    using M = DocSettings::PDFMode;
    static constexpr std::array<std::pair<M, const char*>, 3> cases{
        {{M::lossless, "lossless"}, {M::smaller, "smaller"}, {M::max, "max"}}};
};

template <>
struct ChoiceTable<DocSettings::OfficeMode> {
    using M = DocSettings::OfficeMode;
    static constexpr std::array<std::pair<M, const char*>, 2> cases{
        {{M::repack, "repack"}, {M::images, "images"}}};
};

template <>
struct ChoiceTable<DocSettings::ArchiveFormat> {
    using F = DocSettings::ArchiveFormat;
    static constexpr std::array<std::pair<F, const char*>, 3> cases{
        {{F::tarXz, "tarXz"}, {F::sevenZip, "sevenZip"}, {F::tarZst, "tarZst"}}};
};

template <>
struct ChoiceTable<DocSettings::TextFormat> {
    using F = DocSettings::TextFormat;
    static constexpr std::array<std::pair<F, const char*>, 2> cases{{{F::xz, "xz"}, {F::zst, "zst"}}};
};
