// Any bytes as path and rule: the finding line is one line of valid JSON that decodes back
// to the same text, with every byte that is not UTF-8 replaced by U+FFFD.

#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "protocol/finding.h"
#include "text_escape.h"

namespace {

std::string replacingInvalidBytes(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t len = common::utf8SequenceLength(text, i);
        if (len == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(text.substr(i, len));
            i += len;
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t cut = size == 0 ? 0 : static_cast<std::size_t>(data[0]) * size / 256;
    const std::string path = input.substr(0, cut);
    const std::string rule = input.substr(cut);
    const std::string line =
        corvd::encodeFindingLine({path, {"Create", "Edit"}, rule, corvd::severity::high});
    if (line.empty() || line.back() != '\n' || line.find('\n') != line.size() - 1) std::abort();
    const auto value = nlohmann::json::parse(line, nullptr, false);
    if (!value.is_object() || value.size() != 4) std::abort();
    if (value["path"] != replacingInvalidBytes(path) || value["rule"] != replacingInvalidBytes(rule))
        std::abort();
    if (value["severity"] != "high") std::abort();
    return 0;
}
