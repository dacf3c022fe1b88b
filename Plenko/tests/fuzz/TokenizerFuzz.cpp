// tokenizer.json: any text is loaded or refused (ml::Error, or the JSON reader's syntax
// error), and a loaded tokenizer encodes text.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>

#include "Error.h"
#include "Tokenizer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        const plenko::tok::Tokenizer tokenizer =
            plenko::tok::Tokenizer::parse(std::string_view(reinterpret_cast<const char*>(data), size));
        for (std::string_view text :
             {"", "Hello, world!", "  spaces\tand\nlines ", "\xc3\xa9t\xc3\xa9 \xe6\x97\xa5"})
            (void)tokenizer.encode(text);
    } catch (const ml::Error&) {
    } catch (const nlohmann::json::exception&) {
    }
    return 0;
}
