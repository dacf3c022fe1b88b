// Everything the compare sheet (CompareView.qml) shows and does, for one CompareTarget: the
// header's texts and mode, the zoom and pan of the picture area with its four pointer
// handlers, the split line and the flipped side, the badges, hint and mini map, the facts of
// both sides (MediaInfo) with their cards and saving, the file buttons, and, for a target
// without a result, the preview: encoded with the current media settings into the private
// "corvane-preview" folder, made again on request, and deleted when replaced or when the
// sheet closes (also when its encode finishes after that). Videos play in a PlayerPair.
//
// Made fresh for every opening; GUI thread only.
#pragma once

#include <QtQml/qqmlregistration.h>

#include <QCoroTask>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QStringList>
#include <QVariantAnimation>
#include <QVariantMap>
#include <memory>
#include <optional>

#include "CompareTarget.h"
#include "MediaInfo.h"
#include "PlayerPair.h"
#include "ZoomState.h"

class AppState;
class MediaSettings;
class ShrinkEngine;

// One side's card under the pictures.
struct CompareCard {
    QString title;            // in capitals
    bool hasFacts = false;    // false: an em dash stands for the rest
    QString sizeText;         // "≈ " before it for an extrapolated video preview
    QString change;           // "−12%", "+3%"; empty: none shown
    bool changeGood = false;  // green (5 % or more saved), else orange
    QString facts;            // MediaInfo::detail()
    QString warning;          // the 95 % warning, or empty

    QVariantMap toMap() const;
    bool operator==(const CompareCard&) const = default;
};

class CompareModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(AppState* appState READ appState WRITE setAppState NOTIFY changed)
    Q_MOC_INCLUDE("AppState.h")
    // The media settings the preview encodes with and the footer shows and writes.
    Q_PROPERTY(MediaSettings* settings READ settings WRITE setSettings NOTIFY changed)
    // The media engine whose encoders make the preview and whose summary the subtitle shows;
    // none: no preview is encoded.
    Q_PROPERTY(ShrinkEngine* engine READ engine WRITE setEngine NOTIFY changed)
    Q_MOC_INCLUDE("MediaSettings.h")
    Q_MOC_INCLUDE("ShrinkEngine.h")
    Q_PROPERTY(CompareTarget target READ target WRITE setTarget NOTIFY changed)
    // Header.
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY changed)
    Q_PROPERTY(QStringList modeNames READ modeNames CONSTANT)
    Q_PROPERTY(int mode READ modeIndex WRITE setModeIndex NOTIFY changed)
    Q_PROPERTY(bool zoomEnabled READ zoomEnabled NOTIFY changed)
    Q_PROPERTY(bool atFit READ atFit NOTIFY changed)
    Q_PROPERTY(QString zoomLabel READ zoomLabel NOTIFY changed)
    Q_PROPERTY(QStringList zoomPresets READ zoomPresets CONSTANT)
    // The picture area: its size and the screen's device pixels per point, set by the view.
    Q_PROPERTY(QSizeF viewBox READ viewBox WRITE setViewBox NOTIFY changed)
    Q_PROPERTY(double displayScale READ displayScale WRITE setDisplayScale NOTIFY changed)
    Q_PROPERTY(double split READ split NOTIFY changed)
    Q_PROPERTY(bool showAfter READ showAfter NOTIFY changed)
    Q_PROPERTY(bool isVideo READ isVideo NOTIFY changed)
    Q_PROPERTY(bool columnShown READ columnShown NOTIFY changed)
    Q_PROPERTY(bool panesShown READ panesShown NOTIFY changed)
    Q_PROPERTY(QImage beforeImage READ beforeImage NOTIFY changed)
    Q_PROPERTY(QImage afterImage READ afterImage NOTIFY changed)
    Q_PROPERTY(QSizeF paneBox READ paneBox NOTIFY changed)
    Q_PROPERTY(QRectF paneRect READ paneRect NOTIFY changed)
    Q_PROPERTY(bool pixelated READ pixelated NOTIFY changed)
    Q_PROPERTY(QString firstBadge READ firstBadge NOTIFY changed)
    Q_PROPERTY(QString secondBadge READ secondBadge NOTIFY changed)  // empty: none
    Q_PROPERTY(QString hint READ hint NOTIFY changed)                // empty: none
    Q_PROPERTY(bool miniMapShown READ miniMapShown NOTIFY changed)
    Q_PROPERTY(QSizeF miniMapSize READ miniMapSize NOTIFY changed)
    Q_PROPERTY(QRectF miniMapViewport READ miniMapViewport NOTIFY changed)
    Q_PROPERTY(bool working READ working NOTIFY changed)
    Q_PROPERTY(QString workingText READ workingText NOTIFY changed)
    Q_PROPERTY(QString failure READ failureText NOTIFY changed)  // empty: none
    Q_PROPERTY(PlayerPair* pair READ pair CONSTANT)
    // Footer.
    Q_PROPERTY(QVariantMap firstCard READ firstCardMap NOTIFY changed)
    Q_PROPERTY(QVariantMap secondCard READ secondCardMap NOTIFY changed)
    Q_PROPERTY(QString arrowSymbol READ arrowSymbol NOTIFY changed)
    Q_PROPERTY(bool fileButtonsShown READ fileButtonsShown NOTIFY changed)
    Q_PROPERTY(bool previewControlsShown READ previewControlsShown NOTIFY changed)
    // The preview controls, over the state's media settings.
    Q_PROPERTY(bool losslessShown READ losslessShown NOTIFY changed)
    Q_PROPERTY(bool lossless READ lossless WRITE setLossless NOTIFY changed)
    Q_PROPERTY(bool qualityShown READ qualityShown NOTIFY changed)
    Q_PROPERTY(double quality READ quality WRITE setQuality NOTIFY changed)
    Q_PROPERTY(bool videoQualityShown READ videoQualityShown NOTIFY changed)
    Q_PROPERTY(double videoQuality READ videoQuality WRITE setVideoQuality NOTIFY changed)
    Q_PROPERTY(QString rateName READ rateName NOTIFY changed)  // empty: none shown
    Q_PROPERTY(bool settingsChanged READ settingsChanged NOTIFY changed)
    Q_PROPERTY(bool updateEnabled READ updateEnabled NOTIFY changed)

  public:
    // Seconds of video a preview encodes.
    static constexpr double clip = 6;
    // The zoom menu's presets (1 = 100 %).
    static constexpr double presets[] = {0.5, 1, 2, 4, 8};
    // How close to the split line (points) a press must be to drag the line.
    static constexpr double splitGrip = 16;

    // `players` makes the pair's players; empty: QMediaPlayers.
    explicit CompareModel(PlayerPair::PlayerMaker players = {}, QObject* parent = nullptr);
    ~CompareModel() override;

    AppState* appState() const;
    void setAppState(AppState* state);
    MediaSettings* settings() const { return m_settings; }
    // Follows `settings`: a change moves the footer's "settings changed" on.
    void setSettings(MediaSettings* settings);
    ShrinkEngine* engine() const { return m_engine; }
    void setEngine(ShrinkEngine* engine);
    const CompareTarget& target() const { return m_target; }
    // Ignored once started.
    void setTarget(const CompareTarget& target);

    // Starts loading (facts, the first preview, the launch zoom); once. QML calls it when the
    // sheet opens, after setting the state and the target.
    Q_INVOKABLE void start();
    // The sheet closed: the players stop and the preview file goes. Also on destruction.
    Q_INVOKABLE void finish();

    QString title() const;
    QString subtitle() const;
    static QStringList modeNames();
    CompareMode mode() const { return m_mode; }
    int modeIndex() const { return int(m_mode); }
    void setModeIndex(int index);
    void setMode(CompareMode mode);
    bool zoomEnabled() const { return m_before.has_value(); }
    const ZoomState& zoom() const { return m_zoom; }
    bool atFit() const { return m_zoom.atFit(); }
    QString zoomLabel() const;
    static QStringList zoomPresets();

    QSizeF viewBox() const { return m_viewBox; }
    void setViewBox(QSizeF size);
    // The same for QML (whose cache compiler of Qt 6.4 cannot assign a size).
    Q_INVOKABLE void setArea(double width, double height) { setViewBox(QSizeF(width, height)); }
    double displayScale() const { return m_displayScale; }
    void setDisplayScale(double scale);
    double split() const { return m_split; }
    bool showAfter() const { return m_showAfter; }
    bool isVideo() const { return m_target.isVideo; }
    // The pictures (or players) are shown: there is a second side, the first side's facts are
    // known and no failure shows.
    bool columnShown() const;
    // Still pictures are drawn: both sides decoded.
    bool panesShown() const;
    QImage beforeImage() const { return m_before ? m_before->image : QImage(); }
    QImage afterImage() const { return m_after ? m_after->image : QImage(); }
    // The size both sides are drawn at: the first side's decoded picture, else its facts'
    // pixel size (each at least 1), (1, 1) before its facts are known.
    QSizeF pixelSize() const;
    QSizeF paneBox() const { return ZoomState::paneBox(m_viewBox, m_mode); }
    // Where the picture is drawn in a pane (moving to fit while the fit animation runs).
    QRectF paneRect() const;
    bool pixelated() const;
    QString firstBadge() const;
    QString secondBadge() const;
    QString hint() const;
    bool miniMapShown() const { return !m_zoom.atFit() && !isVideo(); }
    QSizeF miniMapSize() const { return m_zoom.miniMap(pixelSize(), paneBox()).size; }
    QRectF miniMapViewport() const { return m_zoom.miniMap(pixelSize(), paneBox()).viewport; }
    bool working() const { return m_working; }
    QString workingText() const;
    const std::optional<QString>& failure() const { return m_failure; }
    QString failureText() const { return m_failure.value_or(QString()); }
    // Made on first use: only video comparisons have players.
    PlayerPair* pair() const;

    const std::optional<QString>& result() const { return m_result; }
    const std::optional<MediaInfo>& before() const { return m_before; }
    const std::optional<MediaInfo>& after() const { return m_after; }
    // The size shown for the second side: a video preview's scaled to the original's length
    // when the original is longer than the clip; none before the second side's facts.
    std::optional<qint64> estimatedAfter() const { return estimate(m_target, m_before, m_after); }
    static std::optional<qint64> estimate(const CompareTarget& target, const std::optional<MediaInfo>& before,
                                          const std::optional<MediaInfo>& after);
    CompareCard firstCard() const;
    CompareCard secondCard() const;
    QVariantMap firstCardMap() const { return firstCard().toMap(); }
    QVariantMap secondCardMap() const { return secondCard().toMap(); }
    // A card's contents. `approx` marks an extrapolated size; `highlight` shows the change
    // against `beforeSize`.
    static CompareCard card(const QString& title, const std::optional<MediaInfo>& info,
                            std::optional<qint64> size, bool highlight, qint64 beforeSize, bool approx);
    QString arrowSymbol() const;
    bool fileButtonsShown() const { return m_target.result && m_result; }
    bool previewControlsShown() const { return !m_target.result; }

    bool losslessShown() const;
    bool lossless() const;
    void setLossless(bool on);
    bool qualityShown() const;
    double quality() const;
    void setQuality(double value);
    bool videoQualityShown() const;
    double videoQuality() const;
    void setVideoQuality(double value);
    QString rateName() const;
    bool settingsChanged() const { return m_settingsChanged; }
    bool updateEnabled() const { return !m_working && m_settingsChanged; }
    // The twelve media settings a preview depends on, joined by "|".
    QString settingsKey() const;

    // --- the picture area's handlers (points of the whole area)
    Q_INVOKABLE void zoomAt(double factor, QPointF point);
    Q_INVOKABLE void panBy(double dx, double dy);
    Q_INVOKABLE void dragBy(QPointF start, QPointF point, double dx, double dy);
    Q_INVOKABLE void clickAt(QPointF point, int count);
    // --- the zoom controls
    Q_INVOKABLE void zoomBy(double factor);
    Q_INVOKABLE void setPercent(double percent);
    Q_INVOKABLE void zoomToFit();
    // Space: flips in Flip mode (true: handled), else passes on.
    Q_INVOKABLE bool spaceKey();
    // --- the footer
    Q_INVOKABLE void updatePreview();
    Q_INVOKABLE void revealResult();
    Q_INVOKABLE void quickLookBoth();

    // For tests: where "Show in File Manager" goes; empty: the desktop's file manager.
    void setRevealer(std::function<void(const QString&)> reveal) { m_reveal = std::move(reveal); }

  signals:
    void changed();

  private:
    static QCoro::Task<void> run(QPointer<CompareModel> self);
    static QCoro::Task<void> encode(QPointer<CompareModel> self);
    void settingsMoved();
    void syncPlayers();
    void setZoom(const ZoomState& zoom);
    void animateToFit();

    QPointer<AppState> m_state;
    QPointer<MediaSettings> m_settings;
    QPointer<ShrinkEngine> m_engine;
    CompareTarget m_target;
    bool m_started = false;
    bool m_finished = false;
    CompareMode m_mode = CompareMode::split;
    ZoomState m_zoom;
    QSizeF m_viewBox;
    double m_displayScale = 1;
    double m_split = 0.5;
    bool m_showAfter = true;
    std::optional<QString> m_result;
    bool m_working = false;
    std::optional<QString> m_failure;
    std::optional<MediaInfo> m_before;
    std::optional<MediaInfo> m_after;
    bool m_settingsChanged = false;
    QString m_settingsKey;
    PlayerPair::PlayerMaker m_players;
    mutable std::unique_ptr<PlayerPair> m_pair;
    bool m_playersLoaded = false;
    QVariantAnimation m_fitAnimation;
    std::function<void(const QString&)> m_reveal;
    QMetaObject::Connection m_settingsConnection;
};
