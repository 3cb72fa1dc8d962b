// corvane-gitprobe: answers one git question per run through libgit2, so that no git
// program (and nothing a repository configures) ever runs. Usage:
//   corvane-gitprobe status <dir> <name>...   what git says of each dir/name, a line each
//   corvane-gitprobe diff <path>              the file's uncommitted diff against HEAD
// The answer goes to stdout in the form common/git_probe.h reads; exit 0 when answered.

#include <sys/resource.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "confinement.h"
#include "git_probe.h"
#include "io.h"
#include "questions.h"
#include "subprocess.h"

#if defined(__SANITIZE_ADDRESS__)
#define CORVANE_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CORVANE_UNDER_ASAN 1
#endif
#endif

#ifdef CORVANE_UNDER_ASAN
// LeakSanitizer stops the world by tracing the process from a clone of it, which the
// confinement forbids: the sanitizer builds check this helper for everything but leaks,
// whatever ASAN_OPTIONS says.
extern "C" int __lsan_is_turned_off() {
    return 1;
}
#endif

namespace {

// A hostile repository can at worst make this process fail: it may not grow past a fixed
// address space. ASan reserves terabytes of address space for itself, so its builds go
// without that limit.
void limitMemory() {
#ifndef CORVANE_UNDER_ASAN
    const rlimit space{512ul << 20, 512ul << 20};
    ::setrlimit(RLIMIT_AS, &space);
#endif
}

int usage() {
    std::fputs("usage: corvane-gitprobe status <dir> <name>... | diff <path>\n", stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    common::endWithStarter();  // never outlives the program that asked
    limitMemory();
    // Before a byte of any repository is read; a helper that cannot be confined answers
    // nothing, which its callers count as no evidence.
    if (const auto confinement = gitprobe::confineSelf(); !confinement.problem.empty()) {
        std::fprintf(stderr, "corvane-gitprobe: cannot confine itself: %s\n", confinement.problem.c_str());
        return 3;
    }
    if (argc < 2) return usage();
    const std::string_view question = argv[1];
    gitprobe::initLibgit2();
    std::string answer;
    if (question == "status" && argc >= 4) {
        std::string why;
        for (const auto status :
             gitprobe::fileStatuses(argv[2], std::vector<std::string>(argv + 3, argv + argc), why))
            answer += common::encodeManifestStatus(status);
        if (!why.empty()) std::fprintf(stderr, "corvane-gitprobe: %s\n", why.c_str());
    } else if (question == "diff" && argc == 3) {
        answer = common::encodeDiffAnswer(gitprobe::fileDiff(argv[2]));
    } else {
        return usage();
    }
    return common::writeAll(1, answer) ? 0 : 1;
}
