/*
 * Runs a helper program as a child process and turns the way it ended and what it printed into
 * typed answers. The encoders write the text format and the reading side takes it apart again with
 * the same name table and the same status words, so the two ends must be built from the same
 * version. A probe goes through runProbe, has its ending judged by readerCrashed and exitedWell,
 * and has its output parsed only after a good exit. Other endings become `noEvidence` or a
 * `failed` answer. Nothing is kept between calls.
 */
#include "git_probe.h"

#include <signal.h>
#include <unistd.h>

#include <array>
#include <charconv>

#include "subprocess.h"

namespace common {

namespace {

struct KindName {
    DiffKind kind;
    std::string_view name;
};

// Lookups compare values, so the order of rows is free. A name must hold no space, because the
// decoder cuts the header at the first one. A new kind needs a row here and a larger array size;
// without a row it is encoded as "failed".
constexpr std::array<KindName, 10> kKindNames = {{
    {DiffKind::changes, "changes"},
    {DiffKind::untracked, "untracked"},
    {DiffKind::deleted, "deleted"},
    {DiffKind::ignored, "ignored"},
    {DiffKind::noRepository, "none"},
    {DiffKind::outside, "outside"},
    {DiffKind::gitDirectory, "gitdir"},
    {DiffKind::binary, "binary"},
    {DiffKind::tooLarge, "toolarge"},
    {DiffKind::failed, "failed"},
}};

// The helper learns nothing from our environment but where the user's git configuration
// lives (ignore rules, line endings, safe.directory).
std::vector<std::string> probeEnvironment() {
    // The predicate picks the variables to drop, so it is true for everything but the two that
    // stay.
    return currentEnvironment(
        [](std::string_view name) { return name != "HOME" && name != "XDG_CONFIG_HOME"; });
}

ProgramEnding runProbe(const std::string& probe, std::vector<std::string> arguments,
                       std::chrono::milliseconds timeLimit, std::size_t outputLimit) {
    ProgramRun run;
    run.argv.push_back(probe);
    for (auto& argument : arguments) run.argv.push_back(std::move(argument));
    run.environment = probeEnvironment();
    // Relative paths in the arguments would be resolved from the root rather than from the
    // caller's directory, which is why callers have to pass absolute ones.
    run.workingDirectory = "/";
    run.timeLimit = timeLimit;
    run.outputLimit = outputLimit;
    return runProgramToEnd(run);
}

// The exit status counts only together with `exited`; after a signal or a timeout it says nothing.
bool exitedWell(const ProgramEnding& ending) {
    return ending.way == ProgramEnding::Way::exited && ending.exitStatus == 0;
}

DiffAnswer failure(std::string why) {
    DiffAnswer answer;
    answer.kind = DiffKind::failed;
    answer.why = std::move(why);
    return answer;
}

}  // namespace

std::string encodeDiffAnswer(const DiffAnswer& answer) {
    // A line break inside the reason would end the header early and push the rest of it into the
    // text, so breaks become spaces: `failed` with size 0 and the reason "a", newline, "b" is
    // written as "failed 0 a b".
    std::string why = answer.why;
    for (char& c : why) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    std::string_view name = "failed";
    for (const auto& entry : kKindNames) {
        if (entry.kind == answer.kind) name = entry.name;
    }
    std::string out(name);
    // The size is written even when it is 0, since the decoder insists on a space after the name
    // and a number behind it.
    out += ' ' + std::to_string(answer.size);
    if (!why.empty()) out += ' ' + why;
    out += '\n';
    out += answer.text;
    return out;
}

// For "binary 2048" and a newline, the line ends at 11 and the name at 6, which leaves the size
// 2048, an empty reason and an empty text. `readerCrashed` is not part of the format and stays
// false here; probeFileDiff sets it from the helper's ending.
DiffAnswer decodeDiffAnswer(std::string_view output) {
    const std::size_t lineEnd = output.find('\n');
    if (lineEnd == std::string_view::npos) return failure("the git helper gave no answer");
    const std::string_view header = output.substr(0, lineEnd);
    const std::size_t nameEnd = header.find(' ');
    if (nameEnd == std::string_view::npos) return failure("the git helper's answer was not understood");
    DiffAnswer answer;
    bool known = false;
    for (const auto& entry : kKindNames) {
        if (entry.name == header.substr(0, nameEnd)) {
            answer.kind = entry.kind;
            known = true;
        }
    }
    const char* sizeBegin = header.data() + nameEnd + 1;
    const auto [sizeEnd, error] = std::from_chars(sizeBegin, header.data() + header.size(), answer.size);
    // from_chars reports an error for a missing number and for one that does not fit 64 bits. The
    // partly filled answer is then dropped as a whole.
    if (!known || error != std::errc()) return failure("the git helper's answer was not understood");
    // `sizeEnd` points at the space behind the number, so the reason starts one character later.
    if (sizeEnd < header.data() + header.size())
        answer.why.assign(sizeEnd + 1, header.data() + header.size());
    answer.text.assign(output.substr(lineEnd + 1));
    return answer;
}

std::string encodeManifestStatus(ManifestStatus status) {
    switch (status) {
        case ManifestStatus::clean:
            return "clean\n";
        case ManifestStatus::unchanged:
            return "unchanged\n";
        case ManifestStatus::modified:
            return "modified\n";
        case ManifestStatus::noEvidence:
            break;
    }
    return "none\n";
}

bool readerCrashed(const ProgramEnding& ending, std::chrono::milliseconds timeLimit) {
    switch (ending.way) {
        case ProgramEnding::Way::signalled:
            // The faults; a plain kill or hang-up came from outside.
            for (const int fault :
                 {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGSYS, SIGTRAP, SIGXFSZ, SIGXCPU}) {
                if (ending.signal == fault) return true;
            }
            return false;
        // With a limit of 10 s, a helper that used 2.5 s of processor time or more counts as
        // crashed, while one that used 1 s was merely waiting.
        case ProgramEnding::Way::timedOut:
            // A quarter, not all: on a busy machine a loop gets only its share of a core.
            return ending.cpuTime * 4 >= timeLimit;
        case ProgramEnding::Way::notStarted:
        case ProgramEnding::Way::exited:
            break;
    }
    return false;
}

ManifestStatus probeManifestStatus(const std::string& probe, const std::string& dir, const std::string& name,
                                   std::chrono::milliseconds timeLimit) {
    // front() has an element to return because each path through probeFileStatuses gives as many
    // statuses as there were names.
    return probeFileStatuses(probe, dir, {name}, timeLimit).statuses.front();
}

StatusAnswers probeFileStatuses(const std::string& probe, const std::string& dir,
                                const std::vector<std::string>& names, std::chrono::milliseconds timeLimit) {
    // Prepared first and returned by each failing path, so callers can match statuses to names by
    // index even when nothing was learned.
    StatusAnswers none{std::vector<ManifestStatus>(names.size(), ManifestStatus::noEvidence), false};
    if (names.empty()) return none;
    std::vector<std::string> arguments = {"status", dir};
    arguments.insert(arguments.end(), names.begin(), names.end());
    // The longest answer line is 10 bytes; anything longer is not an answer.
    const ProgramEnding ending = runProbe(probe, std::move(arguments), timeLimit, 16 * names.size());
    // Set before the exit check, so that a crash is still reported along with the `noEvidence`
    // statuses.
    none.readerCrashed = readerCrashed(ending, timeLimit);
    if (!exitedWell(ending)) return none;
    // `noEvidence` is left out because it is the starting value below: "none" and any unknown line
    // both end up as it.
    static constexpr std::array<ManifestStatus, 3> kAnswers = {
        ManifestStatus::clean, ManifestStatus::unchanged, ManifestStatus::modified};
    std::vector<ManifestStatus> read;
    std::string_view rest = ending.output;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        // A last line without its newline was cut off, and then the earlier lines are not used
        // either.
        if (end == std::string_view::npos) return none;
        // The newline stays in the compared piece because encodeManifestStatus returns its words
        // with one.
        const std::string_view line = rest.substr(0, end + 1);
        ManifestStatus status = ManifestStatus::noEvidence;
        for (const ManifestStatus known : kAnswers) {
            if (line == encodeManifestStatus(known)) status = known;
        }
        read.push_back(status);
        rest.remove_prefix(end + 1);
    }
    // A helper that answers some other number of questions has answered none of them.
    return read.size() == names.size() ? StatusAnswers{std::move(read), false} : none;
}

DiffAnswer probeFileDiff(const std::string& probe, const std::string& path,
                         std::chrono::milliseconds timeLimit) {
    // The text stays under the helper's own limit on what it diffs; room for the first
    // line and for the hunk markup around a file of that size.
    constexpr std::size_t kOutputLimit = 160u << 20;
    if (probe.empty() || ::access(probe.c_str(), X_OK) != 0)
        return failure("the git helper is not installed");
    const ProgramEnding ending = runProbe(probe, {"diff", path}, timeLimit, kOutputLimit);
    // Has to come before the timeout check: a run that timed out while computing is also
    // `timedOut` and would otherwise be reported as merely slow.
    if (readerCrashed(ending, timeLimit)) {
        DiffAnswer crashed = failure("git data in this repository crashed the reader");
        crashed.readerCrashed = true;
        return crashed;
    }
    if (ending.way == ProgramEnding::Way::timedOut)
        return failure("git did not answer within " + std::to_string(timeLimit.count() / 1000) + " seconds");
    if (!exitedWell(ending)) return failure("the git helper failed");
    // Output that fills the limit may have been cut, and a shortened diff would look like a
    // complete one.
    if (ending.output.size() >= kOutputLimit) return failure("the diff is too large to show");
    return decodeDiffAnswer(ending.output);
}

}  // namespace common
