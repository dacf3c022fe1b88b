#include "JpegRebuild.h"

#include <jxl/decode.h>
#include <jxl/decode_cxx.h>

#include <QFile>
#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace JpegRebuild {
namespace {

// libjxl's parallel sections (the groups of a frame) on threads of the call's own. The
// rebuild of a large photo holds its shrink job's slot; beside the encoders of the other jobs
// there are usually cores to spare for it.
JxlParallelRetCode runSections(void* threadsOpaque, void* jxlOpaque, JxlParallelRunInit init,
                               JxlParallelRunFunction section, uint32_t start, uint32_t end) {
    const uint32_t count = end > start ? end - start : 0;
    const size_t threads =
        std::max<size_t>(1, std::min<size_t>(*static_cast<const unsigned*>(threadsOpaque), count));
    if (init(jxlOpaque, threads) != 0) return -1;
    std::atomic<uint32_t> next{start};
    const auto work = [&](size_t thread) {
        for (uint32_t i = next.fetch_add(1); i < end; i = next.fetch_add(1)) section(jxlOpaque, i, thread);
    };
    std::vector<std::thread> helpers;
    helpers.reserve(threads - 1);
    for (size_t t = 1; t < threads; ++t) helpers.emplace_back(work, t);
    work(0);
    for (std::thread& helper : helpers) helper.join();
    return 0;
}

}  // namespace

Result fromFile(const QString& jxl) {
    Result result;
    QFile file(jxl);
    if (!file.open(QIODevice::ReadOnly)) return result;
    const QByteArray input = file.readAll();
    if (input.isEmpty()) return result;

    const JxlDecoderPtr decoder = JxlDecoderMake(nullptr);
    unsigned threads = std::max(1u, std::min(4u, std::thread::hardware_concurrency()));
    if (!decoder || JxlDecoderSetParallelRunner(decoder.get(), runSections, &threads) != JXL_DEC_SUCCESS ||
        JxlDecoderSubscribeEvents(decoder.get(), JXL_DEC_JPEG_RECONSTRUCTION | JXL_DEC_FULL_IMAGE) !=
            JXL_DEC_SUCCESS ||
        JxlDecoderSetInput(decoder.get(), reinterpret_cast<const uint8_t*>(input.constData()),
                           size_t(input.size())) != JXL_DEC_SUCCESS)
        return result;
    JxlDecoderCloseInput(decoder.get());

    // The rebuilt JPEG is about as large as the JPEG XL file: start there and grow.
    QByteArray out(std::max<qsizetype>(input.size() + input.size() / 4, 1 << 16), Qt::Uninitialized);
    qsizetype written = 0;
    const auto offer = [&] {
        return JxlDecoderSetJPEGBuffer(decoder.get(), reinterpret_cast<uint8_t*>(out.data()) + written,
                                       size_t(out.size() - written)) == JXL_DEC_SUCCESS;
    };
    const auto take = [&] { written = out.size() - qsizetype(JxlDecoderReleaseJPEGBuffer(decoder.get())); };
    bool rebuilding = false;
    for (;;) {
        switch (JxlDecoderProcessInput(decoder.get())) {
            case JXL_DEC_JPEG_RECONSTRUCTION:
                rebuilding = true;
                if (!offer()) return result;
                break;
            case JXL_DEC_JPEG_NEED_MORE_OUTPUT:
                take();
                out.resize(out.size() * 2);
                if (!offer()) return result;
                break;
            case JXL_DEC_FULL_IMAGE:
                // The rebuild is complete with its first frame; the pixels are never asked for.
                if (!rebuilding) {
                    result.kind = Result::Kind::noJpeg;
                    return result;
                }
                take();
                out.truncate(written);
                result.kind = Result::Kind::jpeg;
                result.bytes = std::move(out);
                return result;
            case JXL_DEC_NEED_IMAGE_OUT_BUFFER:
                // Only a file without rebuild data asks for pixels.
                result.kind = rebuilding ? Result::Kind::unreadable : Result::Kind::noJpeg;
                return result;
            case JXL_DEC_SUCCESS:
                if (!rebuilding) result.kind = Result::Kind::noJpeg;
                return result;
            default:  // errors, and input that ends too early
                return result;
        }
    }
}

}  // namespace JpegRebuild
