// The media settings form's model: the rows of each picker (with " (needs …)" and disabled
// rows for missing tools), the notes and captions of the current choices, which slots show,
// and the writes of the form's controls into MediaSettings. It keeps nothing: every read
// comes from the settings, the engine's running state and fresh tool look-ups; `revision`
// grows on every change of either, and refresh() makes the view read the tools again.
//
// GUI thread only.
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QObject>
#include <QVariantList>

#include "MediaSettings.h"
#include "ShrinkFollower.h"

class MediaSettingsForm : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // The settings the form shows and writes; none: their defaults, and nothing is written.
    Q_PROPERTY(MediaSettings* settings READ settings WRITE setSettings NOTIFY settingsChanged)
    // The media engine; while it runs, the form is disabled.
    Q_PROPERTY(ShrinkEngine* engine READ engine WRITE setEngine NOTIFY engineChanged)
    // Grows on every change the form shows; bindings that call the pickers' functions read it.
    Q_PROPERTY(int revision READ revision NOTIFY changed)
    Q_PROPERTY(bool enabled READ enabled NOTIFY changed)
    // Photos
    Q_PROPERTY(QString imageNote READ imageNote NOTIFY changed)
    Q_PROPERTY(bool losslessShown READ losslessShown NOTIFY changed)
    Q_PROPERTY(QString losslessNote READ losslessNote NOTIFY changed)
    Q_PROPERTY(QString noLosslessCaption READ noLosslessCaption NOTIFY changed)
    Q_PROPERTY(bool lossless READ lossless WRITE setLossless NOTIFY changed)
    Q_PROPERTY(bool qualityShown READ qualityShown NOTIFY changed)
    Q_PROPERTY(QString qualityTitle READ qualityTitle NOTIFY changed)
    Q_PROPERTY(double quality READ quality WRITE setQuality NOTIFY changed)
    Q_PROPERTY(QString qualityDescription READ qualityDescription NOTIFY changed)
    // Videos
    Q_PROPERTY(QString videoNote READ videoNote NOTIFY changed)
    Q_PROPERTY(bool ffmpegMissing READ ffmpegMissing NOTIFY changed)
    Q_PROPERTY(QString ffmpegNote READ ffmpegNote CONSTANT)
    Q_PROPERTY(QString rateCaption READ rateCaption NOTIFY changed)
    Q_PROPERTY(QString rateSlot READ rateSlot NOTIFY changed)  // "quality", "bitrate" or ""
    Q_PROPERTY(QString bitrateLabel READ bitrateLabel NOTIFY changed)
    Q_PROPERTY(double videoQuality READ videoQuality WRITE setVideoQuality NOTIFY changed)
    Q_PROPERTY(QString bitrateText READ bitrateText NOTIFY changed)
    // Audio
    Q_PROPERTY(QString audioNote READ audioNote NOTIFY changed)
    Q_PROPERTY(bool audioLossy READ audioLossy WRITE setAudioLossy NOTIFY changed)
    Q_PROPERTY(bool audioLossyEnabled READ audioLossyEnabled NOTIFY changed)
    Q_PROPERTY(QString audioLossyCaption READ audioLossyCaption NOTIFY changed)
    // Photos library and output
    Q_PROPERTY(bool photosConvertRaw READ photosConvertRaw WRITE setPhotosConvertRaw NOTIFY changed)
    Q_PROPERTY(bool photosDownload READ photosDownload WRITE setPhotosDownload NOTIFY changed)
    Q_PROPERTY(bool keepMetadata READ keepMetadata WRITE setKeepMetadata NOTIFY changed)

  public:
    explicit MediaSettingsForm(QObject* parent = nullptr);

    MediaSettings* settings() const { return m_follower.settings(); }
    void setSettings(MediaSettings* settings);
    ShrinkEngine* engine() const { return m_follower.engine(); }
    void setEngine(ShrinkEngine* engine);

    int revision() const { return m_revision; }
    bool enabled() const;
    Q_INVOKABLE void refresh();

    // The pickers: "imageFormat", "maxSide", "videoFormat", "rate", "speed", "maxFPS", "audio",
    // "maxHeight", "audioFormat", "bitratePresets". Each row is a map of "text" and "enabled".
    Q_INVOKABLE QVariantList rows(const QString& picker) const;
    // The row of the stored choice (-1 for a value no row stands for, and for the presets).
    Q_INVOKABLE int current(const QString& picker) const;
    // Stores the choice of row `row`; a bitrate preset sets the bitrate.
    Q_INVOKABLE void choose(const QString& picker, int row);

    QString imageNote() const;
    bool losslessShown() const;
    QString losslessNote() const;
    QString noLosslessCaption() const;
    bool lossless() const;
    void setLossless(bool on);
    bool qualityShown() const;
    QString qualityTitle() const;
    double quality() const;
    void setQuality(double v);
    QString qualityDescription() const;

    QString videoNote() const;
    bool ffmpegMissing() const;
    static QString ffmpegNote();
    QString rateCaption() const;
    QString rateSlot() const;
    QString bitrateLabel() const;
    double videoQuality() const;
    void setVideoQuality(double v);
    // The bitrate in the current locale without group separators; a typed text that reads as
    // a whole number is stored as it is (nothing else is stored).
    QString bitrateText() const;
    Q_INVOKABLE void setBitrateText(const QString& text);

    QString audioNote() const;
    bool audioLossy() const;
    void setAudioLossy(bool on);
    bool audioLossyEnabled() const;
    QString audioLossyCaption() const;

    bool photosConvertRaw() const;
    void setPhotosConvertRaw(bool on);
    bool photosDownload() const;
    void setPhotosDownload(bool on);
    bool keepMetadata() const;
    void setKeepMetadata(bool on);

    // The description of a photo quality (a fraction).
    static QString qualityDescription(double quality);
    // A bitrate preset's menu text: 12000 → "12 Mbps · 1080p high / 4K".
    static QString bitratePresetText(int kbps);

  signals:
    void settingsChanged();
    void engineChanged();
    void changed();

  private:
    void bump();
    const MediaSettings::Values& values() const;

    MediaFollower m_follower{this, [this] { bump(); }};
    int m_revision = 0;
};
