// Any bytes on corvd's standard input, through the line reader and the control loop: the
// blocks handed on are exactly the blocks of a plain reading of the protocol, in order.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/control_loop.h"

namespace {

using Block = std::vector<std::string>;

// The protocol read the simplest way: split at line feeds, drop one carriage return at a
// line's end, stop at a line over the limit; an empty line closes a block.
std::vector<Block> expectedBlocks(std::string_view input) {
    std::vector<Block> blocks;
    Block pending;
    while (!input.empty()) {
        const std::size_t end = input.find('\n');
        std::string_view line = input.substr(0, end);
        if (line.size() > corvd::LineReader::kMaxLine) break;
        input = end == std::string_view::npos ? std::string_view{} : input.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!line.empty()) {
            pending.emplace_back(line);
        } else {
            blocks.push_back(std::move(pending));
            pending.clear();
        }
    }
    return blocks;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const int fd = ::memfd_create("stdin", MFD_CLOEXEC);
    if (fd < 0) return 0;
    if (size > 0 && ::write(fd, data, size) != static_cast<ssize_t>(size)) std::abort();
    ::lseek(fd, 0, SEEK_SET);

    std::vector<Block> started;
    corvd::LineReader reader(fd);
    corvd::Run(reader, [&](Block dirs) {
        for (const std::string& dir : dirs) {
            if (dir.empty() || dir.find('\n') != std::string::npos) std::abort();
        }
        started.push_back(std::move(dirs));
    });
    ::close(fd);

    const std::vector<Block> expected =
        expectedBlocks(std::string_view(reinterpret_cast<const char*>(data), size));
    if (started.size() != expected.size()) std::abort();
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (started[i] != expected[i]) std::abort();
    }
    return 0;
}
