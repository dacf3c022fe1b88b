// The models' config.json files: any JSON object is parsed into each model's records or
// refused with CoreError naming the key.
#include <cstdint>
#include <nlohmann/json.hpp>

#include "CoreError.h"
#include "GemmaConfig.h"
#include "IlvoConfig.h"

namespace {

template <typename Parse>
void refusedOrParsed(Parse parse) {
    try {
        parse();
    } catch (const CoreError&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const nlohmann::json j = nlohmann::json::parse(data, data + size, nullptr, false);
    if (!j.is_object()) return 0;
    refusedOrParsed([&] { (void)GemmaEmbedConfig::parse(j, true); });
    refusedOrParsed([&] { (void)GemmaEmbedConfig::parse(j, false); });
    if (const auto audio = j.find("audio_config"); audio != j.end() && audio->is_object())
        refusedOrParsed([&] { (void)GemmaAudioConfig::parse(*audio); });
    refusedOrParsed([&] {
        const IlvoEncoderConfig encoder = IlvoEncoderConfig::parse(j);
        (void)IlvoAgentConfig::parse(j, encoder.maxPositions);
    });
    return 0;
}
