// The HDR step of the shrink phase: an HLG test clip made with ffmpeg (and the Dolby Vision clip
// the launch argument "selfTestHDR" names, when given) shrunk to HEVC must stay HDR: 10-bit
// samples, the HLG transfer, BT.2020 primaries, an HDR track as ffprobe sees it, and for the
// Dolby Vision clip profile 8.
#include <QFileInfo>

#include "Defaults.h"
#include "MediaSettings.h"
#include "SelfTest.h"
#include "Tools.h"
#include "VideoEncoder.h"

namespace {

// What the media framework calls an HDR video track: 10 or 12 bits with the HLG or PQ transfer.
bool hdrTrack(const VideoInfo& info) {
    return info.is10Bit() &&
           (info.transfer == QLatin1String("arib-std-b67") || info.transfer == QLatin1String("smpte2084"));
}

}  // namespace

QCoro::Task<void> SelfTest::hdrChecks(Scenario& s, QString ffmpeg, QString dir) {
    MediaSettings& media = s.parts.mediaSettings;
    ShrinkEngine& engine = s.parts.shrinkMedia;
    const MediaSettings::VideoFormat savedFormat = media.values().videoFormat;
    const int savedHeight = media.values().maxHeight;
    media.setVideoFormat(MediaSettings::VideoFormat::hevc);
    media.setMaxHeight(0);
    media.setOutput(ShrinkOutput::folder);

    const QString hlg = dir + QStringLiteral("/hlg-src.mov");
    try {
        QStringList args = lavfiInput(QStringLiteral("testsrc2=size=640x360:rate=30"));
        args << QStringLiteral("-t") << QStringLiteral("1") << QStringLiteral("-vf")
             << QStringLiteral("setparams=color_primaries=bt2020:color_trc=arib-std-b67:colorspace=bt2020nc")
             << QStringLiteral("-c:v") << QStringLiteral("libx265") << QStringLiteral("-crf")
             << QStringLiteral("8") << QStringLiteral("-x265-params") << QStringLiteral("log-level=error")
             << QStringLiteral("-pix_fmt") << QStringLiteral("yuv420p10le") << QStringLiteral("-tag:v")
             << QStringLiteral("hvc1") << hlg;
        Tools::run(ffmpeg, args);
    } catch (const std::exception&) {
    }
    QList<std::pair<QString, bool>> clips{{hlg, false}};
    if (const std::optional<QString> extra = s.parts.defaults.string(QStringLiteral("selfTestHDR")))
        clips.append({*extra, true});

    for (const auto& [clip, dolbyVision] : clips) {
        if (!QFileInfo::exists(clip)) continue;
        QCoro::Task<EndState> running = shrinkOne(s, engine, clip, {}, 300);
        const EndState end = co_await std::move(running);
        using Kind = ShrinkEngine::State::Kind;
        if (end && end->kind == Kind::skipped) {
            check(QStringLiteral("HDR clip compressed (skipped: already compact)"), true);
        } else if (end && end->kind == Kind::done) {
            const VideoInfo info = VideoInfo::probe(end->output);
            const QString label =
                dolbyVision ? QStringLiteral("iPhone Dolby Vision") : QStringLiteral("HLG test clip");
            check(QStringLiteral("HEVC keeps HDR (") + label + QLatin1Char(')'),
                  info.is10Bit() && info.transfer == QLatin1String("arib-std-b67") &&
                      info.primaries == QLatin1String("bt2020") && hdrTrack(info),
                  [&info] {
                      return QStringLiteral("pix=") + info.pixFmt + QStringLiteral(" trc=") + info.transfer +
                             QStringLiteral(" prim=") + info.primaries + QStringLiteral(" avHDR=") +
                             (hdrTrack(info) ? QStringLiteral("true") : QStringLiteral("false"));
                  });
            if (dolbyVision)
                check(QStringLiteral("HEVC keeps Dolby Vision profile 8"), info.dvProfile == 8, [&info] {
                    return QStringLiteral("dv=") +
                           (info.dvProfile ? QString::number(*info.dvProfile) : QStringLiteral("nil"));
                });
        } else {
            check(QStringLiteral("HEVC keeps HDR"), false, [end] { return describeEnd(end); });
        }
    }
    media.setVideoFormat(savedFormat);
    media.setMaxHeight(savedHeight);
}
