// The audio path of the embedding engine: each sound file decoded and turned into log-mel frames
// without the lock, its frames through the audio tower (built from the set-aside tensors on first
// use) under the lock, and the soft tokens read by the text network in place of the audio
// placeholders between the begin and end of audio markers, under the lock again.
#include <QFileInfo>
#include <QStringList>
#include <algorithm>
#include <mutex>

#include "CoreError.h"
#include "GemmaAudioTower.h"
#include "GemmaEmbedEngine.h"
#include "GemmaWeights.h"
#include "Runtime.h"

namespace {

// The size test comes first because the subtraction is unsigned and would wrap for a string
// shorter than the tail.
bool endsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// A float copy of `t` with its axes in the order `axes`.
GemmaStoredTensor permuted(const GemmaStoredTensor& t, const std::vector<size_t>& axes) {
    const ml::Tensor values = t.weight().to_tensor();
    const ml::Shape& in = t.shape();
    ml::Shape out(axes.size());
    for (size_t a = 0; a < axes.size(); ++a) out[a] = in[axes[a]];
    std::vector<int64_t> stride(in.size(), 1);
    // Row-major strides of the source, filled from the last axis back: shape [2, 3, 4] gives [12,
    // 4, 1].
    for (size_t a = in.size() - 1; a > 0; --a) stride[a - 1] = stride[a] * in[a];
    std::vector<float> moved(values.size());
    std::vector<int64_t> index(out.size(), 0);
    for (size_t i = 0; i < moved.size(); ++i) {
        int64_t from = 0;
        // Output axis `a` walks source axis axes[a], so its index is scaled by that axis's stride.
        for (size_t a = 0; a < out.size(); ++a) from += index[a] * stride[axes[a]];
        moved[i] = values.data()[from];
        // Counts like an odometer: the last output axis moves fastest, and an axis that reaches
        // its end goes back to 0 and carries into the one before it.
        for (size_t a = out.size(); a-- > 0;) {
            if (++index[a] < out[a]) break;
            index[a] = 0;
        }
    }
    // The entry has to describe the moved floats, not the stored ones, because gemmaWeights checks
    // both its shape and its dtype.
    GemmaStoredTensor copy;
    copy.entry.name = t.entry.name;
    copy.entry.dtype = ml::safetensors::DType::F32;
    copy.entry.shape = out;
    copy.copy = ml::Weight::from_f32(out, std::move(moved));
    return copy;
}

// Convolution weights stored as out, in, height, width (or out, in, width) in our order.
GemmaStoredTensor ourLayout(const std::string& name, const GemmaStoredTensor& t,
                            const GemmaAudioConfig& cfg) {
    // U32 tensors are packed quantised weights whose last axis counts words, not elements, so
    // reordering axes would scramble them.
    if (t.entry.dtype == ml::safetensors::DType::U32) return t;
    const ml::Shape& s = t.shape();
    if (endsWith(name, "conv.weight") && name.find("subsample_conv_projection") != std::string::npos &&
        s.size() == 4) {
        // The first subsampling layer reads one channel, the next the first layer's output. A last
        // axis that already equals this count means our layout. With a 3 by 3 kernel and 128
        // outputs, layer0 stored as [128, 1, 3, 3] ends in 3, not 1, and becomes [128, 3, 3, 1].
        const int64_t in = name.find(".layer0.") != std::string::npos ? 1 : cfg.sscpChannels[0];
        if (s[3] != in) return permuted(t, {0, 2, 3, 1});
    }
    // A depthwise kernel has one input channel per group, so a last axis of 1 is already in place;
    // [C, 1, K] becomes [C, K, 1].
    if (endsWith(name, "depthwise_conv1d.weight") && s.size() == 3 && s[2] != 1)
        return permuted(t, {0, 2, 1});
    return t;
}

}  // namespace

// The map is sorted, so the first key not below the prefix settles whether one starts with it.
// After unload() the map is empty and the answer is false.
bool GemmaEmbedEngine::hasAudio() const {
    std::lock_guard lock(m_lock);
    if (!m_towers.testFlag(GemmaTower::audio)) return false;
    auto it = m_auxWeights.lower_bound("audio_tower.");
    return it != m_auxWeights.end() && it->first.rfind("audio_tower.", 0) == 0;
}

// Takes no lock itself: the caller must hold m_lock, as audioSoftTokens does. m_audio is set only
// at the end, so a build that throws leaves it empty and the next call starts again.
const GemmaAudioModel& GemmaEmbedEngine::audioModel() {
    if (m_audio) return *m_audio;
    auto config = m_rawConfig.find("audio_config");
    if (config == m_rawConfig.end() || !config->is_object())
        throw CoreError(QStringLiteral("Embedding config has no audio_config"));
    const GemmaAudioConfig cfg = GemmaAudioConfig::parse(*config);
    GemmaTensors found;
    for (const auto& [name, t] : m_auxWeights)
        if (name.rfind("audio_tower.", 0) == 0 || name.rfind("embed_audio.", 0) == 0)
            found.emplace(name, ourLayout(name, t, cfg));
    // gemmaQuantise must run before gemmaMissing: it rewrites `params` to the stored shapes and
    // adds the scales and biases that the later checks expect.
    GemmaParameters params = GemmaAudioModel::parameters(cfg, m_cfg.text.hidden);
    const auto quantised = gemmaQuantise(gemmaGroupSize(m_rawConfig), params, found);
    const std::vector<std::string> missing = gemmaMissing(params, found);
    if (!missing.empty()) {
        QStringList first;
        for (size_t i = 0; i < std::min<size_t>(3, missing.size()); ++i)
            first << QString::fromStdString(missing[i]);
        throw CoreError(QStringLiteral("Embedding audio weights are incomplete (%1 missing, e.g. %2)")
                            .arg(missing.size())
                            .arg(first.join(QStringLiteral(", "))));
    }
    std::map<std::string, ml::Weight> weights;
    try {
        weights = gemmaWeights(params, found, quantised);
    } catch (const CoreError& e) {
        throw CoreError(QStringLiteral("Embedding audio weights don't fit the tower: ") + e.message());
    }
    m_audio = std::make_shared<const GemmaAudioModel>(cfg, m_cfg.text.hidden, std::move(weights));
    return *m_audio;
}

ml::Tensor GemmaEmbedEngine::audioSoftTokens(const std::vector<float>& samples, const QString& name) {
    const LogMel mel = logMel(samples);
    const int64_t F = static_cast<int64_t>(mel.valid.size());
    ml::Tensor x({F, 128}, mel.mel);
    // The tower wants true for padding while logMel marks real frames with true, hence the flip.
    std::vector<bool> invalid(mel.valid.size());
    for (size_t i = 0; i < invalid.size(); ++i) invalid[i] = !mel.valid[i];

    std::lock_guard lock(m_lock);
    if (!m_model) throw CoreError(QStringLiteral("Embedding model is unloaded"));
    const GemmaAudioModel& audio = audioModel();
    const GemmaAudioModel::Output out = audio.tower(*m_runtime, x, invalid);
    // Counts the frames before the first invalid one: {false, false, false, true, true} gives 3.
    // With no invalid frame, find returns the end and every row counts.
    const int64_t count = std::find(out.invalid.begin(), out.invalid.end(), true) - out.invalid.begin();
    if (count == 0) throw CoreError(name + QStringLiteral(" is too short to embed"));
    // Rows lie one after another, so the first count * cols values are exactly the valid rows.
    ml::Tensor valid({count, out.features.cols()},
                     std::vector<float>(out.features.values().begin(),
                                        out.features.values().begin() + count * out.features.cols()));
    return audio.embed(*m_runtime, valid);
}

// Placeholder ids in the text are dropped because embedSoftTokens adds one placeholder per soft
// token row; an extra one would break that match.
std::vector<int32_t> GemmaEmbedEngine::plain(const std::string& text, int32_t placeholder) const {
    std::vector<int32_t> out;
    if (text.empty()) return out;
    for (int32_t id : m_tok.encode(text))
        if (id != m_cfg.imageTokenId && id != placeholder) out.push_back(id);
    return out;
}

std::vector<float> GemmaEmbedEngine::embedSoftTokens(const ml::Tensor& tokens, int32_t open,
                                                     int32_t placeholder, int32_t close,
                                                     const std::string& prefix, const std::string& suffix,
                                                     int64_t dim) {
    if (dim < 1 || dim > m_cfg.text.embeddingDim)
        throw CoreError(QStringLiteral("Embedding size %1 is out of range").arg(dim));
    std::vector<int32_t> ids = {static_cast<int32_t>(m_cfg.text.bosId)};
    for (int32_t id : plain(prefix, placeholder)) ids.push_back(id);
    ids.push_back(open);
    // One placeholder per row of `tokens`. Three rows with empty prefix and suffix give bos, open,
    // three placeholders, close and eos, 7 ids in all.
    ids.insert(ids.end(), static_cast<size_t>(tokens.rows()), placeholder);
    ids.push_back(close);
    for (int32_t id : plain(suffix, placeholder)) ids.push_back(id);
    ids.push_back(static_cast<int32_t>(m_cfg.text.eosId));
    const std::vector<int32_t> mask(ids.size(), 1);

    std::lock_guard lock(m_lock);
    // The lock was free between the tower's run and this point, so unload() may have emptied the
    // model meanwhile.
    if (!m_model) throw CoreError(QStringLiteral("Embedding model is unloaded"));
    const int64_t L = static_cast<int64_t>(ids.size());
    return finish(m_model->forward(*m_runtime, ids, mask, 1, L, placeholder, &tokens), dim).front();
}

std::vector<std::vector<float>> GemmaEmbedEngine::embedAudio(const std::vector<QString>& files, int64_t dim) {
    // Checked before any decoding, so a bad size fails early, even for an empty file list.
    if (dim < 1 || dim > m_cfg.text.embeddingDim)
        throw CoreError(QStringLiteral("Embedding size %1 is out of range").arg(dim));
    if (!hasAudio()) throw CoreError(QStringLiteral("Embedding model was loaded without audio"));
    std::vector<std::vector<float>> out;
    for (const QString& file : files) {
        const QString name = QFileInfo(file).fileName();
        const ml::Tensor t = audioSoftTokens(decodeAudio(file), name);
        // Each row takes the place of a token embedding in the text network, so its width must be
        // the text hidden size.
        if (t.rank() != 2 || t.cols() != m_cfg.text.hidden || t.rows() < 1) {
            QStringList dims;
            for (int64_t d : t.shape()) dims << QString::number(d);
            throw CoreError(QStringLiteral("Soft tokens must be [count, %1], got [%2]")
                                .arg(m_cfg.text.hidden)
                                .arg(dims.join(QStringLiteral(", "))));
        }
        out.push_back(embedSoftTokens(t, static_cast<int32_t>(m_cfg.boaTokenId),
                                      static_cast<int32_t>(m_cfg.audioTokenId),
                                      static_cast<int32_t>(m_cfg.eoaTokenId), {}, {}, dim));
    }
    return out;
}
