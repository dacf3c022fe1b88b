/*
 * Reads the chunk list of a PNG for its frame count and delays, and decodes single frames to RGBA
 * images through libavcodec. The two paths are independent and keep nothing between calls: one
 * walks the file with QFile, the other opens it again with FFmpeg. Asking for a late frame decodes
 * the ones before it, since decoding starts at the beginning each time.
 */
#include "AnimatedPng.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <QFile>

namespace {

// PNG stores integers with the high byte first. The bytes are read as unsigned, so one above 0x7f
// is not sign-extended into the higher bits.
quint32 be32(const char* p) {
    const auto* u = reinterpret_cast<const uchar*>(p);
    return (quint32(u[0]) << 24) | (quint32(u[1]) << 16) | (quint32(u[2]) << 8) | quint32(u[3]);
}

quint16 be16(const char* p) {
    const auto* u = reinterpret_cast<const uchar*>(p);
    return quint16((u[0] << 8) | u[1]);
}

}  // namespace

namespace AnimatedPng {

std::optional<Info> read(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    if (f.read(8) != QByteArray("\x89PNG\r\n\x1a\n", 8)) return std::nullopt;
    Info info;
    bool animated = false;
    for (;;) {
        const QByteArray head = f.read(8);
        if (head.size() < 8) break;
        const quint32 length = be32(head.constData());
        const QByteArray type = head.mid(4, 4);
        if (type == "acTL" || type == "fcTL") {
            const QByteArray body = f.read(length);
            if (body.size() < qsizetype(length)) break;
            if (type == "acTL" && length >= 8) {
                animated = true;
                // The cap of 1048576 keeps the count within int and bounds the loop below that
                // pads the delay list.
                info.frames = int(std::min<quint32>(be32(body.constData()), 1u << 20));
            } else if (type == "fcTL" && length >= 26) {
                const quint16 num = be16(body.constData() + 20);
                quint16 den = be16(body.constData() + 22);
                // With a numerator of 3 and a denominator of 0, the delay is 3/100, or 0.03
                // seconds.
                if (den == 0) den = 100;  // as the format defines
                info.delays.append(double(num) / den);
            }
            // The body has been read; the 4 bytes of its checksum remain before the next chunk.
            f.skip(4);
        } else {
            if (type == "IEND") break;
            // Added in 64 bits, so a length near the 32-bit limit cannot wrap round to a short
            // skip.
            f.skip(qint64(length) + 4);
        }
    }
    // Frame control chunks without an animation control chunk do not make an animation, so their
    // delays are dropped.
    if (!animated) {
        info.frames = 1;
        info.delays.clear();
    }
    while (info.delays.size() < info.frames) info.delays.append(std::nullopt);
    return info;
}

std::optional<QImage> frame(const QString& path, int index) {
    const AVInputFormat* apng = av_find_input_format("apng");
    if (!apng || index < 0) return std::nullopt;
    AVFormatContext* fmt = nullptr;
    const QByteArray file = QFile::encodeName(path);
    if (avformat_open_input(&fmt, file.constData(), apng, nullptr) != 0) return std::nullopt;
    std::optional<QImage> out;
    AVCodecContext* ctx = nullptr;
    AVPacket* packet = av_packet_alloc();
    AVFrame* decoded = av_frame_alloc();
    const AVCodec* codec = nullptr;
    const int stream = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (stream >= 0 && codec && (ctx = avcodec_alloc_context3(codec)) &&
        avcodec_parameters_to_context(ctx, fmt->streams[stream]->codecpar) >= 0 &&
        avcodec_open2(ctx, codec, nullptr) >= 0) {
        int seen = 0;
        bool draining = false;
        while (!out) {
            if (!draining) {
                const int got = av_read_frame(fmt, packet);
                if (got < 0) {
                    draining = true;
                    // A null packet tells the decoder that input has ended, so it hands out the
                    // frames it still holds.
                    avcodec_send_packet(ctx, nullptr);
                } else {
                    if (packet->stream_index == stream) avcodec_send_packet(ctx, packet);
                    av_packet_unref(packet);
                }
            }
            int r;
            while ((r = avcodec_receive_frame(ctx, decoded)) == 0) {
                // Counts decoded frames, not packets: index 2 takes the third frame the decoder
                // gives.
                if (seen++ == index) {
                    // Source and target have the same size, so this only converts the pixel
                    // format.
                    SwsContext* sws = sws_getContext(
                        decoded->width, decoded->height, AVPixelFormat(decoded->format), decoded->width,
                        decoded->height, AV_PIX_FMT_RGBA, SWS_POINT, nullptr, nullptr, nullptr);
                    if (sws) {
                        QImage image(decoded->width, decoded->height, QImage::Format_RGBA8888);
                        uint8_t* dst[4] = {image.bits(), nullptr, nullptr, nullptr};
                        int dstStride[4] = {int(image.bytesPerLine()), 0, 0, 0};
                        sws_scale(sws, decoded->data, decoded->linesize, 0, decoded->height, dst, dstStride);
                        sws_freeContext(sws);
                        out = image;
                    }
                    av_frame_unref(decoded);
                    break;
                }
                av_frame_unref(decoded);
            }
            // Before draining, a non-zero result here leads to the next packet; while draining it
            // means no further frame will come.
            if (draining && r != 0 && !out) break;
        }
    }
    // Success and failure both end here. The free functions accept null, which ctx still is when
    // no decoder was found.
    av_frame_free(&decoded);
    av_packet_free(&packet);
    avcodec_free_context(&ctx);
    avformat_close_input(&fmt);
    return out;
}

}  // namespace AnimatedPng
