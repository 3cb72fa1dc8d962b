#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// The two git questions both programs ask, answered by the `corvane-gitprobe` helper
/// through libgit2: no git program runs, so nothing a repository configures (hooks,
/// filter drivers, textconv, external diff, fsmonitor, pager, lazy fetch) can run either.
/// The helper is started by absolute path with a closed environment and a time limit;
/// it limits its own memory before it reads anything.
namespace common {

struct ProgramEnding;

/// The file name of the helper program.
inline constexpr std::string_view kGitProbeName = "corvane-gitprobe";

/// What git says about one file of a work tree (a manifest, a lockfile).
enum class ManifestStatus {
    clean,       ///< git reports nothing, yet the file is not committed as it stands (ignored, absent)
    unchanged,   ///< a regular file in HEAD and in the index whose work tree copy has the same content
    modified,    ///< git reports it: modified, staged, added, deleted, renamed or untracked
    noEvidence,  ///< outside a work tree, a work tree whose repository lives elsewhere, or no answer
};

/// What the answer to a diff question is.
enum class DiffKind {
    changes,       ///< `text` is git's diff against HEAD (empty when there are none)
    untracked,     ///< not tracked: `text` shows the whole file as added
    deleted,       ///< gone from the work tree: `text` shows its last committed text as removed
    ignored,       ///< git ignores the file
    noRepository,  ///< not in a repository, or one without commits
    outside,       ///< its repository's work tree is not the tree that holds it
    gitDirectory,  ///< the file lies inside a git directory
    binary,        ///< binary: no text, `size` bytes
    tooLarge,      ///< over the diff limit: no text, `size` bytes
    failed,        ///< the helper could not answer: `why` says why
};

/// The answer to a diff question.
struct DiffAnswer {
    DiffKind kind = DiffKind::failed;
    std::uint64_t size = 0;
    std::string text;
    std::string why;             ///< for `noRepository` (when something went wrong) and `failed`
    bool readerCrashed = false;  ///< `failed` because the repository's bytes broke the reader
};

/// The helper's answer as it writes it on stdout: a first line "<kind> <size> <why>",
/// then the text.
std::string encodeDiffAnswer(const DiffAnswer& answer);
/// Reads an answer written by `encodeDiffAnswer`; `failed` for anything else.
DiffAnswer decodeDiffAnswer(std::string_view output);

/// The helper's answer to a status question about one name as it writes it on stdout: one
/// line, and one such line per name asked about.
std::string encodeManifestStatus(ManifestStatus status);

/// Asks the helper at `probe` (an absolute path) what git says about `name` in the folder
/// `dir`. A helper that is missing, fails, crashes or runs out of time gives `noEvidence`.
/// Any thread.
ManifestStatus probeManifestStatus(const std::string& probe, const std::string& dir, const std::string& name,
                                   std::chrono::milliseconds timeLimit);

/// What one run of the helper said about a list of names.
struct StatusAnswers {
    std::vector<ManifestStatus> statuses;  ///< one per name, in order
    /// The helper died of a fault (a signal such as SIGSEGV, SIGABRT or the confinement's
    /// SIGSYS) or spent its time limit computing: the repository's bytes broke the reader.
    bool readerCrashed = false;
    bool operator==(const StatusAnswers&) const = default;
};

/// Asks one run of the helper at `probe` about each of `names` in the folder `dir`: one
/// answer per name, in order. A name that is not a plain file name (empty, ".", "..", or
/// with a "/") gets `noEvidence`; a helper that is missing, fails, crashes or runs out of
/// time gives `noEvidence` for all. Any thread.
StatusAnswers probeFileStatuses(const std::string& probe, const std::string& dir,
                                const std::vector<std::string>& names, std::chrono::milliseconds timeLimit);

/// Whether a helper's ending says that what it read broke it: death by a fault signal, or
/// a time limit spent computing for a good part of it (a loop on crafted data; a helper
/// waiting on a stalled file uses no time of its own). Any thread.
bool readerCrashed(const ProgramEnding& ending, std::chrono::milliseconds timeLimit);

/// Asks the helper at `probe` (an absolute path) for the diff of the file at `path`
/// (absolute) against HEAD. Any thread.
DiffAnswer probeFileDiff(const std::string& probe, const std::string& path,
                         std::chrono::milliseconds timeLimit);

}  // namespace common
