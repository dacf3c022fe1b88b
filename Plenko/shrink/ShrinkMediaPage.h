// The Shrink Media page's own controls: the presets (which of the three the settings match,
// and applying one), "Add Biggest" (the largest indexed files of a kind queued straight from
// the index, with the text shown while the query runs and the toast when nothing is found).
// The job table itself is ShrinkQueueModel's.
//
// GUI thread only.
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <optional>

#include "ShrinkFollower.h"

class Notices;

class ShrinkMediaPage : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // Where Add Biggest's toast goes; none: Add Biggest does nothing.
    Q_PROPERTY(Notices* notices READ notices WRITE setNotices NOTIFY noticesChanged)
    Q_MOC_INCLUDE("Notices.h")
    // The media settings the presets read and write; none: "Custom", nothing to apply.
    Q_PROPERTY(MediaSettings* settings READ settings WRITE setSettings NOTIFY settingsChanged)
    // The media engine: Add Biggest queues on it; while it runs, the presets are off.
    Q_PROPERTY(ShrinkEngine* engine READ engine WRITE setEngine NOTIFY engineChanged)
    // The presets menu: its title ("Custom" when none matches) and whether it can be opened.
    Q_PROPERTY(QString presetTitle READ presetTitle NOTIFY presetChanged)
    Q_PROPERTY(bool presetsEnabled READ presetsEnabled NOTIFY presetChanged)
    Q_PROPERTY(QVariantList presets READ presetItems CONSTANT)
    // The Add Biggest menu's items, and the text of the add that runs ("" while none does).
    Q_PROPERTY(QVariantList addBiggestItems READ addBiggestItems CONSTANT)
    Q_PROPERTY(QString adding READ adding NOTIFY addingChanged)

  public:
    enum class Preset { bestQuality, smaller, mostCompatible };

    explicit ShrinkMediaPage(QObject* parent = nullptr);

    Notices* notices() const;
    void setNotices(Notices* notices);
    MediaSettings* settings() const { return m_follower.settings(); }
    void setSettings(MediaSettings* settings);
    ShrinkEngine* engine() const { return m_follower.engine(); }
    void setEngine(ShrinkEngine* engine);

    // The preset the settings match, or none ("Custom"). Looks for ffmpeg when it comes to
    // Most Compatible.
    static std::optional<Preset> preset(const MediaSettings& settings);
    static void apply(MediaSettings& settings, Preset preset);
    static QString name(Preset preset);

    QString presetTitle() const;
    bool presetsEnabled() const;
    QVariantList presetItems() const;
    Q_INVOKABLE void applyPreset(int index);

    QVariantList addBiggestItems() const;
    QString adding() const { return m_adding.value_or(QString()); }
    // Starts the add of the menu's item `index`; the add runs on if the page goes.
    Q_INVOKABLE void addBiggest(int index);
    // Asks the index for the largest `kind` files of at least `minMB` megabytes and queues
    // them on `engine` (asking through its core); a toast in `notices` says when none was
    // found, a failed query shows nothing. Nothing without notices or an engine. Never throws.
    static QCoro::Task<void> addFromIndex(QPointer<ShrinkMediaPage> page, QPointer<Notices> notices,
                                          QPointer<ShrinkEngine> engine, QString kind, int minMB);

  signals:
    void noticesChanged();
    void settingsChanged();
    void engineChanged();
    void presetChanged();
    void addingChanged();

  private:
    void setAdding(const std::optional<QString>& text);

    QPointer<Notices> m_notices;
    MediaFollower m_follower{this, [this] { emit presetChanged(); }};
    std::optional<QString> m_adding;
};
