// What the two shrink settings models (MediaSettings, DocSettings) share: the settings store
// they read once and write on every assignment, where results go and the target folder, each
// under the model's own key, and the one `changed` signal observers follow. The models add
// their own choices and options().
//
// GUI thread only.
#pragma once

#include <QObject>
#include <optional>

#include "ShrinkSettings.h"

class Defaults;

class StoredShrinkSettings : public QObject, public ShrinkSettings {
    Q_OBJECT

  public:
    ShrinkOutput output() const override { return m_output; }
    void setOutput(ShrinkOutput output) override;
    std::optional<QString> folder() const override { return m_folder; }
    void setFolder(const std::optional<QString>& folder) override;

  Q_SIGNALS:
    void changed();

  protected:
    // Reads the output under `outputKey` and the folder under `folderKey` (keys and `defaults`
    // must outlive the model).
    StoredShrinkSettings(Defaults& defaults, const char* outputKey, const char* folderKey, QObject* parent);

    Defaults& m_d;

  private:
    const char* m_outputKey;
    const char* m_folderKey;
    ShrinkOutput m_output = ShrinkOutput::beside;
    std::optional<QString> m_folder;
};
