/*
 * Encodes the log-mel frames of one clip into feature frames and projects those into the text
 * width. The constructor keeps the weights by name and unfolds the convolution kernels into
 * matrices, so inference only reads the object. tower() subsamples twice, flattens frequency and
 * channels, then runs the Conformer blocks with one shared attention mask. The padding flags
 * travel beside the tensor and are halved with it, because later steps index them by frame.
 * embed() is a separate call on the features that tower() returns.
 */
#include "GemmaAudioTower.h"

#include <algorithm>
#include <cmath>

#include "Error.h"
#include "GemmaClippable.h"
#include "Ops.h"
#include "Runtime.h"

namespace {

// Full tensor names are built from these prefixes, and GemmaTowers::prefixesOf lists the same two
// for the audio tower, so a change here has to be made there too.
const std::string kTower = "audio_tower.", kSub = "audio_tower.subsample_conv_projection.",
                  kEmbed = "embed_audio.";
// Two halvings leave 128 / 4 = 32 bands, which fixes the input width of input_proj_linear.
constexpr int64_t kMelBands = 128;
// ln(1 + e) is softplus(1), so keys get a fixed factor of the same form as the learned one on
// queries.
constexpr float kKeyScale = 1.8946361541748047f;  // ln(1 + e) / ln 2 as a float

// Works in place, so feedForward and block copy the tensor first where the unclipped values are
// still needed for the residual sum.
void clip(ml::Tensor& x, float limit) {
    for (float& v : x.values()) v = std::clamp(v, -limit, limit);
}

float sigmoid(float v) {
    return 1.0f / (1.0f + std::exp(-v));
}

void silu(ml::Tensor& x) {
    for (float& v : x.values()) v = v * sigmoid(v);
}

// Equals ln(1 + e^s), but the exponent is kept at or below zero. For s = 100 a direct e^s
// overflows a float, while this form gives 100. For s = 0 it gives ln 2, which cancels the
// division in qScale.
float softplus(float s) {
    return std::max(s, 0.0f) + std::log1p(std::exp(-std::fabs(s)));
}

// Zeroes the rows of x (viewed as [flags.size(), …]) whose flag is set.
void zeroRows(ml::Tensor& x, const std::vector<bool>& flags) {
    // Time is the first dimension, so a frame is one contiguous run: [50, 64, 128] with 50 flags
    // gives 8192 floats per frame. No flags would otherwise divide by zero.
    const size_t per = flags.empty() ? 0 : x.size() / flags.size();
    for (size_t t = 0; t < flags.size(); ++t)
        if (flags[t]) std::fill_n(x.data() + t * per, per, 0.0f);
}

}  // namespace

// The names and shapes must agree with what the constructor and the forward methods look up, since
// w() throws on a name it cannot find.
GemmaAudioModel::Parameters GemmaAudioModel::parameters(const GemmaAudioConfig& c, int64_t textHidden) {
    Parameters out;
    // GemmaAudioConfig::parse has checked that heads divides hidden and that there are exactly two
    // channel counts.
    const int64_t W = c.hidden, D = c.hidden / c.heads, c0 = c.sscpChannels[0], c1 = c.sscpChannels[1];
    auto add = [&](const std::string& name, ml::Shape shape) { out.emplace_back(name, std::move(shape)); };
    auto clippable = [&](const std::string& name, int64_t in, int64_t outDim) {
        gemmaClippableParameters(out, name, in, outDim, c.clipped);
    };
    add(kSub + "layer0.conv.weight", {c0, 3, 3, 1});
    add(kSub + "layer0.norm.weight", {c0});
    add(kSub + "layer1.conv.weight", {c1, 3, 3, c0});
    add(kSub + "layer1.norm.weight", {c1});
    // The flattened subsampler output: c1 channels for each of the 32 remaining bands, so c1 = 32
    // would give 1024 inputs.
    add(kSub + "input_proj_linear.weight", {W, c1 * (kMelBands / 4)});
    for (int64_t i = 0; i < c.layerCount; ++i) {
        const std::string l = kTower + "layers." + std::to_string(i) + ".";
        for (const char* ff : {"feed_forward1.", "feed_forward2."}) {
            add(l + ff + "pre_layer_norm.weight", {W});
            clippable(l + ff + "ffw_layer_1", W, 4 * W);
            clippable(l + ff + "ffw_layer_2", 4 * W, W);
            add(l + ff + "post_layer_norm.weight", {W});
        }
        add(l + "self_attn.relative_k_proj.weight", {W, W});
        // One entry per dimension of a head, shared by all heads.
        add(l + "self_attn.per_dim_scale", {D});
        for (const char* proj : {"q_proj", "k_proj", "v_proj", "post"})
            clippable(l + "self_attn." + proj, W, W);
        add(l + "lconv1d.pre_layer_norm.weight", {W});
        // Twice the width because lightConv uses the first half as values and the second half as
        // their gates.
        clippable(l + "lconv1d.linear_start", W, 2 * W);
        add(l + "lconv1d.depthwise_conv1d.weight", {W, c.convKernel, 1});
        add(l + "lconv1d.conv_norm.weight", {W});
        clippable(l + "lconv1d.linear_end", W, W);
        for (const char* norm : {"norm_pre_attn", "norm_post_attn", "norm_out"})
            add(l + norm + ".weight", {W});
    }
    if (c.outputDims) {
        add(kTower + "output_proj.weight", {*c.outputDims, W});
        add(kTower + "output_proj.bias", {*c.outputDims});
    }
    // The input width follows the optional output projection, just as width() does.
    add(kEmbed + "embedding_projection.weight", {textHidden, c.outputDims.value_or(W)});
    return out;
}

// The body reads m_cfg and m_weights because the parameters have been moved from by then. A
// missing convolution weight already throws here, through w().
GemmaAudioModel::GemmaAudioModel(GemmaAudioConfig cfg, int64_t textHidden,
                                 std::map<std::string, ml::Weight> weights)
    : m_cfg(std::move(cfg)), m_textHidden(textHidden), m_weights(std::move(weights)) {
    // The convolutions run as matrix products over gathered patches: their weights once as floats.
    for (const char* layer : {"layer0", "layer1"}) {
        const std::string name = kSub + layer + ".conv.weight";
        const ml::Tensor t = w(name).to_tensor();
        const int64_t out = t.dim(0);
        // Flattens [out, 3, 3, in] to [out, 9 · in] without reordering, so subsample has to gather
        // its patches by height, then width, then channel.
        m_conv.emplace(name, ml::Weight::from_f32({out, static_cast<int64_t>(t.size()) / out},
                                                  std::vector<float>(t.values().begin(), t.values().end())));
    }
    for (int64_t i = 0; i < m_cfg.layerCount; ++i) {
        const std::string name = kTower + "layers." + std::to_string(i) + ".lconv1d.depthwise_conv1d.weight";
        const ml::Tensor t = w(name).to_tensor();
        // [width, kernel, 1] becomes one row of kernel taps per channel, the layout that lightConv
        // indexes as j * Kc + k.
        m_conv.emplace(name, ml::Weight::from_f32({m_cfg.hidden, m_cfg.convKernel},
                                                  std::vector<float>(t.values().begin(), t.values().end())));
    }
}

// The reference points into m_weights and stays valid as long as the model does.
const ml::Weight& GemmaAudioModel::w(const std::string& name) const {
    auto it = m_weights.find(name);
    if (it == m_weights.end()) throw ml::Error("the audio tower has no weight " + name);
    return it->second;
}

ml::Tensor GemmaAudioModel::clippable(ml::Runtime& rt, const ml::Tensor& x, const std::string& p) const {
    return gemmaClippable(rt, x, m_weights, p, m_cfg.clipped);
}

std::vector<bool> GemmaAudioModel::localMask(int64_t K, int64_t P, int64_t Q) {
    const int64_t C = K + P + Q;
    std::vector<bool> m(static_cast<size_t>(K * C), false);
    for (int64_t i = 0; i < K; ++i)
        for (int64_t j = 0; j < C; ++j) {
            // Column j stands for the frame P places before the block's start, plus j. With K = 2,
            // P = 2, Q = 1 the rows are 0 1 1 0 0 and 0 0 1 1 0: distances P and −Q themselves
            // stay hidden.
            const int64_t d = P + i - j;
            m[static_cast<size_t>(i * C + j)] = (d >= 0 && d < P) || (d < 0 && -d < Q);
        }
    return m;
}

ml::Tensor GemmaAudioModel::sinusoids(const std::vector<int32_t>& positions, int64_t W) {
    const int64_t n = W / 2, R = static_cast<int64_t>(positions.size());
    // The constant is −ln 10000. The lower limit of 1 avoids a division by zero when W is 2 or 3
    // and there is a single frequency.
    const float step =
        static_cast<float>(-9.210340371976184 / static_cast<double>(std::max<int64_t>(n - 1, 1)));
    ml::Tensor s({R, 2 * n});
    for (int64_t r = 0; r < R; ++r) {
        float* row = s.row(r);
        for (int64_t k = 0; k < n; ++k) {
            // For W = 4 and position 3 the row is sin 3, sin 0.0003, cos 3, cos 0.0003.
            const float a = static_cast<float>(positions[static_cast<size_t>(r)]) *
                            std::exp(step * static_cast<float>(k));
            row[k] = std::sin(a);
            row[n + k] = std::cos(a);
        }
    }
    return s;
}

// For a head of 64 dimensions this is 0.125 / 0.693 ≈ 0.180. A learned parameter of 0 then brings
// the query scale back to 0.125.
float GemmaAudioModel::qScale(int64_t headDim) {
    return static_cast<float>(std::pow(static_cast<double>(headDim), -0.5) / 0.6931471805599453);
}

ml::Tensor GemmaAudioModel::subsample(ml::Runtime& rt, ml::Tensor x, std::vector<bool>& invalid,
                                      const std::string& p) const {
    const int64_t T = x.dim(0), Fq = x.dim(1), Cin = x.dim(2);
    // The 3 × 3 windows overlap, so a padding frame left in place would leak into the valid
    // outputs next to it. x is this method's own copy.
    zeroRows(x, invalid);
    // Rounds up: 101 frames become 51 and then 26 over the two calls, and 128 bands become 64 and
    // then 32.
    const int64_t To = (T + 1) / 2, Fo = (Fq + 1) / 2;
    const ml::Weight& kernel = m_conv.at(p + ".conv.weight");
    const int64_t Cout = kernel.rows(), patch = 9 * Cin;
    if (kernel.cols() != patch) throw ml::Error("audio subsampling: kernel does not fit its input");
    ml::Tensor y({To, Fo, Cout});
    // The padded input (one zero row and column on each side) read as 3 × 3 patches at stride 2,
    // a slab of output rows at a time.
    const int64_t slab = std::max<int64_t>(1, 8192 / std::max<int64_t>(Fo, 1));
    // Each slab gathers about 8192 patches at most, which bounds the temporary matrix however long
    // the clip is. With Fo = 64 that is 128 output rows.
    for (int64_t t0 = 0; t0 < To; t0 += slab) {
        const int64_t rows = std::min(slab, To - t0);
        ml::Tensor cols({rows * Fo, patch});
        // Every patch index writes only its own row of cols, so the ranges need no locking.
        rt.parallel_for(rows * Fo, 64, [&](int64_t first, int64_t last) {
            for (int64_t r = first; r < last; ++r) {
                const int64_t to = t0 + r / Fo, fo = r % Fo;
                float* dst = cols.row(r);
                for (int64_t kh = 0; kh < 3; ++kh)
                    for (int64_t kw = 0; kw < 3; ++kw, dst += Cin) {
                        // Output 0 reads inputs −1, 0, 1 and output 1 reads 1, 2, 3. For 101
                        // frames the last output, 50, reads 99, 100 and the padding row 101.
                        const int64_t ti = 2 * to + kh - 1, fi = 2 * fo + kw - 1;
                        if (ti < 0 || ti >= T || fi < 0 || fi >= Fq)
                            std::fill_n(dst, Cin, 0.0f);
                        else
                            std::copy_n(x.data() + (ti * Fq + fi) * Cin, Cin, dst);
                    }
            }
        });
        const ml::Tensor part = ml::linear(rt, cols, kernel);
        std::copy(part.values().begin(), part.values().end(), y.data() + t0 * Fo * Cout);
    }
    // The norm has one weight per channel, so each time and frequency cell is laid out as a row of
    // its own.
    y.reshape({To * Fo, Cout});
    ml::layer_norm(rt, y, w(p + ".norm.weight"), {}, m_cfg.eps);
    ml::relu(rt, y);
    y.reshape({To, Fo, Cout});
    std::vector<bool> halved(static_cast<size_t>(To));
    // An output takes the flag of the input at the centre of its window: 0 0 0 1 1 becomes 0 0 1.
    // Index 2t stays below T because To is T / 2 rounded up.
    for (int64_t t = 0; t < To; ++t) halved[static_cast<size_t>(t)] = invalid[static_cast<size_t>(2 * t)];
    invalid = std::move(halved);
    return y;
}

// Returns x plus residualWeight times the transformed copy. The unclipped x is what enters the
// sum.
ml::Tensor GemmaAudioModel::feedForward(ml::Runtime& rt, const ml::Tensor& x, const std::string& p) const {
    ml::Tensor r = x;
    clip(r, m_cfg.gradientClip);
    ml::rms_norm(rt, r, w(p + "pre_layer_norm.weight"), m_cfg.eps);
    r = clippable(rt, r, p + "ffw_layer_1");
    silu(r);
    r = clippable(rt, r, p + "ffw_layer_2");
    clip(r, m_cfg.gradientClip);
    ml::rms_norm(rt, r, w(p + "post_layer_norm.weight"), m_cfg.eps);
    ml::Tensor out = x;
    float* o = out.data();
    const float* a = r.data();
    for (size_t i = 0; i < out.size(); ++i) o[i] += a[i] * m_cfg.residualWeight;
    return out;
}

ml::Tensor GemmaAudioModel::attention(ml::Runtime& rt, const ml::Tensor& x, const std::vector<bool>& invalid,
                                      const std::vector<bool>& mask, const std::string& p) const {
    const GemmaAudioConfig& c = m_cfg;
    const int64_t T = x.rows(), W = c.hidden, H = c.heads, D = W / H, K = c.chunk;
    // With chunk 12, contextLeft 13 and contextRight 0, P is 12, each block looks at C = 24 key
    // slots and there are R = 13 distances. tower() must derive P the same way, or the mask's rows
    // would not line up.
    const int64_t P = std::max<int64_t>(c.contextLeft - 1, 0), Q = c.contextRight, C = K + P + Q,
                  R = P + Q + 1;
    ml::Tensor q = clippable(rt, x, p + "q_proj"), k = clippable(rt, x, p + "k_proj"),
               v = clippable(rt, x, p + "v_proj");
    const ml::Tensor perDim = w(p + "per_dim_scale").to_tensor();
    const float base = qScale(D);
    std::vector<float> scale(static_cast<size_t>(D));
    // Softplus turns the learned parameter, whatever its sign, into a positive factor.
    for (int64_t d = 0; d < D; ++d) scale[static_cast<size_t>(d)] = base * softplus(perDim.data()[d]);
    for (int64_t t = 0; t < T; ++t) {
        float* qr = q.row(t);
        float* kr = k.row(t);
        for (int64_t j = 0; j < W; ++j) {
            // Heads lie side by side in a row, D columns each, so j % D applies the same scales to
            // every head.
            qr[j] *= scale[static_cast<size_t>(j % D)];
            // Only the content keys take this factor; the position keys below are used as
            // projected.
            kr[j] *= kKeyScale;
        }
    }
    // Position keys of the relative distances P, P − 1, …, −Q.
    std::vector<int32_t> positions;
    // For P = 2 and Q = 1 the list is 2, 1, 0, −1, so row r of keys belongs to distance P − r.
    for (int64_t r = 0; r < R; ++r) positions.push_back(static_cast<int32_t>(P - r));
    const ml::Tensor keys = ml::linear(rt, sinusoids(positions, W), w(p + "relative_k_proj.weight"));

    // For T = 26 and K = 12 there are 3 blocks, the last with only 2 query frames.
    const int64_t U = blockCount(T, K);
    // The weighted values are added into o, so it has to start at zero.
    ml::Tensor o({T, W});
    // One task is one head in one block. It writes only that head's columns in that block's query
    // rows, so tasks do not overlap.
    rt.parallel_for(H * U, 1, [&](int64_t first, int64_t last) {
        std::vector<float> logits(static_cast<size_t>(C));
        for (int64_t hu = first; hu < last; ++hu) {
            const int64_t h = hu / U, u = hu % U;
            for (int64_t i = 0; i < K && u * K + i < T; ++i) {
                const int64_t tq = u * K + i;
                const float* qv = q.row(tq) + h * D;
                for (int64_t j = 0; j < C; ++j) {
                    // Key frame of slot j. Its distance behind the query, tq − tk, is P + i − j,
                    // the same d that localMask tests.
                    const int64_t tk = u * K - P + j, r = j - i;
                    const bool inside = tk >= 0 && tk < T;
                    // The bounds test comes first because tk can be negative or past the end and
                    // must not index the flags.
                    const bool visible =
                        inside && !invalid[static_cast<size_t>(tk)] && mask[static_cast<size_t>(i * C + j)];
                    // Hidden slots still take part in the softmax. Visible logits stay within
                    // ±logitCap, so a value far below −logitCap leaves hidden slots almost no
                    // weight.
                    float s = c.invalidLogit;
                    if (visible) {
                        const float* kv = k.row(tk) + h * D;
                        // r can be negative or reach R for hidden slots, as with i = 1 and j = 0.
                        // The mask limits visible ones to 1 … R − 2, so this row may be read only
                        // under visible.
                        const float* pk = keys.row(r) + h * D;
                        float content = 0, position = 0;
                        for (int64_t d = 0; d < D; ++d) {
                            content += qv[d] * kv[d];
                            position += qv[d] * pk[d];
                        }
                        // A smooth cap: with logitCap 50 a sum of 5 stays about 4.98, while 50
                        // becomes about 38.1.
                        s = std::tanh((content + position) / c.logitCap) * c.logitCap;
                    }
                    logits[static_cast<size_t>(j)] = s;
                }
                // A row that sees no key comes out uniform over its context, padding included.
                ml::softmax(logits);
                float* out = o.row(tq) + h * D;
                for (int64_t j = 0; j < C; ++j) {
                    const int64_t tk = u * K - P + j;
                    // Slots outside the clip keep their share of the softmax but have no value to
                    // add, so the remaining weights are not rescaled.
                    if (tk < 0 || tk >= T) continue;
                    const float pj = logits[static_cast<size_t>(j)];
                    const float* vv = v.row(tk) + h * D;
                    for (int64_t d = 0; d < D; ++d) out[d] += pj * vv[d];
                }
            }
        }
    });
    return clippable(rt, o, p + "post");
}

// The only step besides attention that mixes frames. It does not see the flags, so block() zeroes
// the padding rows beforehand.
ml::Tensor GemmaAudioModel::lightConv(ml::Runtime& rt, const ml::Tensor& x, const std::string& p) const {
    const int64_t T = x.rows(), W = m_cfg.hidden, Kc = m_cfg.convKernel;
    ml::Tensor a = x;
    ml::rms_norm(rt, a, w(p + "pre_layer_norm.weight"), m_cfg.eps);
    const ml::Tensor gates = clippable(rt, a, p + "linear_start");
    ml::Tensor g({T, W});
    for (int64_t t = 0; t < T; ++t) {
        const float* in = gates.row(t);
        float* out = g.row(t);
        // A gated linear unit: the second half of the columns decides how much of the first half
        // passes.
        for (int64_t j = 0; j < W; ++j) out[j] = in[j] * sigmoid(in[W + j]);
    }
    // Causal: each channel filtered over its current and kernel − 1 earlier frames.
    const float* kernel = m_conv.at(p + "depthwise_conv1d.weight").f32();
    ml::Tensor y({T, W});
    rt.parallel_for(T, 16, [&](int64_t first, int64_t last) {
        for (int64_t t = first; t < last; ++t) {
            float* out = y.row(t);
            for (int64_t k = 0; k < Kc; ++k) {
                // The last tap is the current frame. With Kc = 5 and t = 2, taps 0 and 1 fall
                // before the clip and are skipped, which equals padding with zeros.
                const int64_t from = t + k - (Kc - 1);
                if (from < 0) continue;
                const float* in = g.row(from);
                // Channel j uses its own row of taps and reads only channel j, so channels are not
                // mixed here.
                for (int64_t j = 0; j < W; ++j) out[j] += kernel[j * Kc + k] * in[j];
            }
        }
    });
    clip(y, m_cfg.gradientClip);
    ml::rms_norm(rt, y, w(p + "conv_norm.weight"), m_cfg.eps);
    silu(y);
    ml::Tensor out = clippable(rt, y, p + "linear_end");
    // The residual enters at full weight, unlike the scaled sum in feedForward.
    out += x;
    return out;
}

// The steps depend on their order: attention skips padding by its flags, the convolution relies on
// zeroed rows, and the final norm applies to the whole sum rather than to one branch.
ml::Tensor GemmaAudioModel::block(ml::Runtime& rt, ml::Tensor x, const std::vector<bool>& invalid,
                                  const std::vector<bool>& mask, const std::string& p) const {
    x = feedForward(rt, x, p + "feed_forward1.");
    ml::Tensor a = x;
    clip(a, m_cfg.gradientClip);
    ml::rms_norm(rt, a, w(p + "norm_pre_attn.weight"), m_cfg.eps);
    a = attention(rt, a, invalid, mask, p + "self_attn.");
    clip(a, m_cfg.gradientClip);
    ml::rms_norm(rt, a, w(p + "norm_post_attn.weight"), m_cfg.eps);
    x += a;
    // Without this the residual values of padding frames would flow through the causal filter into
    // later frames.
    zeroRows(x, invalid);
    x = lightConv(rt, x, p + "lconv1d.");
    x = feedForward(rt, x, p + "feed_forward2.");
    clip(x, m_cfg.gradientClip);
    ml::rms_norm(rt, x, w(p + "norm_out.weight"), m_cfg.eps);
    return x;
}

GemmaAudioModel::Output GemmaAudioModel::tower(ml::Runtime& rt, const ml::Tensor& mel,
                                               const std::vector<bool>& invalid) const {
    const int64_t F = mel.rows();
    // Later steps index the flags by frame without checking, so the counts must agree here. An
    // empty clip is refused as well.
    if (mel.cols() != kMelBands || static_cast<int64_t>(invalid.size()) != F || F < 1)
        throw ml::Error("audio tower: mel " + ml::shape_text(mel.shape()) + " does not fit its flags");
    std::vector<bool> inv = invalid;
    ml::Tensor x = mel;
    x.reshape({F, kMelBands, 1});
    // Replaces inv with the halved flags, so the second call sees flags that match its shorter
    // input.
    x = subsample(rt, std::move(x), inv, kSub + "layer0");
    x = subsample(rt, std::move(x), inv, kSub + "layer1");
    const int64_t T = x.dim(0);
    // Puts all bands and channels of a frame in one row, the bands outermost.
    x.reshape({T, x.dim(1) * x.dim(2)});
    x = ml::linear(rt, x, w(kSub + "input_proj_linear.weight"));
    // Depends on the configuration alone, so one mask serves every block and layer.
    const std::vector<bool> mask =
        localMask(m_cfg.chunk, std::max<int64_t>(m_cfg.contextLeft - 1, 0), m_cfg.contextRight);
    for (int64_t i = 0; i < m_cfg.layerCount; ++i)
        x = block(rt, std::move(x), inv, mask, kTower + "layers." + std::to_string(i) + ".");
    if (m_cfg.outputDims)
        x = ml::linear(rt, x, w(kTower + "output_proj.weight"), w(kTower + "output_proj.bias"));
    // The blocks can fill padding rows again, for instance when the causal filter reaches back to
    // valid frames, hence this last pass.
    zeroRows(x, inv);
    return {std::move(x), std::move(inv)};
}

// Expects frames of width() columns. It takes no flags and handles padding frames like any others.
ml::Tensor GemmaAudioModel::embed(ml::Runtime& rt, const ml::Tensor& features) const {
    ml::Tensor x = features;
    ml::rms_norm(rt, x, {}, m_cfg.eps);
    return ml::linear(rt, x, w(kEmbed + "embedding_projection.weight"));
}
