// The shared vocabulary of the two shrink engines: which engine a file belongs to, where a
// result goes, and the interface of a settings model (MediaSettings, DocSettings), which the
// engine keeps and reads afresh for every run.
#pragma once

#include <QString>
#include <optional>

#include "ShrinkChoice.h"

struct ShrinkOptions;

// Which engine, and which family of encoders: photos, videos and audio, or documents.
enum class ShrinkKind { media, docs };

template <>
struct ChoiceTable<ShrinkKind> {
    static constexpr std::array<std::pair<ShrinkKind, const char*>, 2> cases{
        {{ShrinkKind::media, "media"}, {ShrinkKind::docs, "docs"}}};
};

// Where a result goes: next to the original, in its place (the original goes to the Trash),
// or into ShrinkOptions::folder.
enum class ShrinkOutput { beside, replace, folder };

template <>
struct ChoiceTable<ShrinkOutput> {
    static constexpr std::array<std::pair<ShrinkOutput, const char*>, 3> cases{
        {{ShrinkOutput::beside, "beside"},
         {ShrinkOutput::replace, "replace"},
         {ShrinkOutput::folder, "folder"}}};
};

// A settings model. GUI thread only.
class ShrinkSettings {
  public:
    virtual ~ShrinkSettings() = default;

    virtual ShrinkOutput output() const = 0;
    virtual void setOutput(ShrinkOutput output) = 0;
    // The target folder for ShrinkOutput::folder (its path); none when there is none.
    virtual std::optional<QString> folder() const = 0;
    virtual void setFolder(const std::optional<QString>& folder) = 0;
    // The options handed to the encoders, computed from the current choices on every call
    // (a choice whose tool is missing falls back here, never in the stored settings).
    virtual ShrinkOptions options() const = 0;
};
