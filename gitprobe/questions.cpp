/*
 * Answers what state files are in and how one file differs from HEAD. Both questions first ask
 * `locate` for the repository and go on only when the path is in its work tree; every other place
 * becomes an answer of its own. The libgit2 objects are held in owning pointers declared after the
 * `Location`, so they are freed before the repository they came from. `initLibgit2` has to run
 * before either question.
 */
#include "questions.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "abbrev.h"
#include "git_format.h"
#include "locate.h"

namespace gitprobe {

namespace {

using common::DiffAnswer;
using common::DiffKind;
using common::ManifestStatus;

using Diff = std::unique_ptr<git_diff, GitDeleter<git_diff, git_diff_free>>;
using Patch = std::unique_ptr<git_patch, GitDeleter<git_patch, git_patch_free>>;
using Object = std::unique_ptr<git_object, GitDeleter<git_object, git_object_free>>;
using StatusList = std::unique_ptr<git_status_list, GitDeleter<git_status_list, git_status_list_free>>;
using Index = std::unique_ptr<git_index, GitDeleter<git_index, git_index_free>>;
using TreeEntry = std::unique_ptr<git_tree_entry, GitDeleter<git_tree_entry, git_tree_entry_free>>;

// One exact path, never a pattern: a name like "*" or ":(glob)x" is just a name.
struct OnePath {
    // Borrows the caller's string, which must outlive this object unchanged. `array` points at the
    // member `text`, so a copy would still point into the original; hence the deleted copy
    // operations.
    explicit OnePath(const std::string& path) : text(path.c_str()), array{const_cast<char**>(&text), 1} {}
    OnePath(const OnePath&) = delete;
    OnePath& operator=(const OnePath&) = delete;
    const char* text;
    git_strarray array;
};

std::string placeWhy(Place place) {
    switch (place) {
        case Place::outside:
            return "the repository's work tree is elsewhere";
        case Place::gitDirectory:
            return "inside a git directory";
        case Place::noRepository:
        case Place::workTree:
            break;
    }
    return {};
}

// Uses `lstat`, so a link gives its own length and not its target's; a path that cannot be
// examined gives 0.
std::uint64_t sizeOf(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

// A name with a slash could lie in another folder, even another repository, and `fileStatuses`
// looks up the repository only once for all names.
bool isPlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// Whether `status --porcelain` would print an entry for the path.
ManifestStatus porcelainStatus(git_repository* repository, const std::string& relative, std::string& why) {
    const OnePath path(relative);
    git_status_options options = GIT_STATUS_OPTIONS_INIT;
    options.show = GIT_STATUS_SHOW_INDEX_AND_WORKDIR;
    // Recursion makes an untracked folder yield its files one by one; otherwise the folder would
    // be the entry and not the file asked about. Pathspec matching is off so that the name is
    // compared literally.
    options.flags = GIT_STATUS_OPT_INCLUDE_UNTRACKED | GIT_STATUS_OPT_RECURSE_UNTRACKED_DIRS |
                    GIT_STATUS_OPT_DISABLE_PATHSPEC_MATCH | GIT_STATUS_OPT_EXCLUDE_SUBMODULES;
    options.pathspec = path.array;
    git_status_list* listed = nullptr;
    if (git_status_list_new(&listed, repository, &options) != 0) {
        why = libgit2Error("cannot read the status");
        return ManifestStatus::noEvidence;
    }
    const StatusList list(listed);
    for (std::size_t i = 0; i < git_status_list_entrycount(list.get()); ++i) {
        const git_status_entry* entry = git_status_byindex(list.get(), i);
        // An ignored file does not count as a change, and a path with no entry at all, even a
        // missing one, falls through to `clean`.
        if (entry->status != GIT_STATUS_CURRENT && (entry->status & GIT_STATUS_IGNORED) == 0)
            return ManifestStatus::modified;
    }
    return ManifestStatus::clean;
}

// HEAD and the index, read once for all the names of one question.
struct Committed {
    Index index;
    Object tree;  // HEAD's; empty in a repository without commits
};

// Whether the work tree copy is what HEAD and the index hold, by content. The index's
// record of sizes and timestamps is not trusted: whoever can write the file can also make
// it match, or tell git to stop comparing (core.trustctime, core.checkStat).
bool committedAsItStands(git_repository* repository, const Committed& committed, const std::string& relative,
                         const std::string& path) {
    if (!committed.index || !committed.tree) return false;
    // Stage 0 is the merged entry: a path in conflict has only stages 1 to 3, gives null here and
    // is not taken as committed.
    const git_index_entry* staged = git_index_get_bypath(committed.index.get(), relative.c_str(), 0);
    if (staged == nullptr ||
        (staged->mode != GIT_FILEMODE_BLOB && staged->mode != GIT_FILEMODE_BLOB_EXECUTABLE))
        return false;
    // assume-unchanged and skip-worktree make git stop comparing the work tree copy;
    // intent-to-add stages nothing yet.
    if ((staged->flags & GIT_INDEX_ENTRY_VALID) != 0 ||
        (staged->flags_extended & (GIT_INDEX_ENTRY_SKIP_WORKTREE | GIT_INDEX_ENTRY_INTENT_TO_ADD)) != 0)
        return false;
    auto* head = reinterpret_cast<git_tree*>(committed.tree.get());
    git_tree_entry* found = nullptr;
    if (git_tree_entry_bypath(&found, head, relative.c_str()) != 0) return false;
    const TreeEntry inHead(found);
    // Mode and id must both agree: a staged change from 100644 to 100755 keeps the same blob id
    // but is still uncommitted.
    if (static_cast<std::uint32_t>(git_tree_entry_filemode(inHead.get())) != staged->mode ||
        !git_oid_equal(git_tree_entry_id(inHead.get()), &staged->id))
        return false;
    // `lstat` keeps a link from standing in for the file it points to, and the size limit bounds
    // the work of hashing.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::uint64_t>(st.st_size) > kDiffByteLimit)
        return false;
    // Filtered as `git add` would (line endings, ident) before hashing.
    git_oid content{};
    // The relative path is what the filter attributes are looked up by, so the hash is that of the
    // blob `git add` would store.
    if (git_repository_hashfile(&content, repository, path.c_str(), GIT_OBJECT_BLOB, relative.c_str()) != 0)
        return false;
    return git_oid_equal(&content, &staged->id);
}

}  // namespace

// `git_libgit2_opts` is variadic, so the casts are needed: the values must have the width the
// library reads. Up to 128 MiB of mapped pack windows and a 32 MiB object cache make 160 MiB,
// which leaves room under the 512 MiB address space that `main` allows.
void initLibgit2() {
    git_libgit2_init();
    git_libgit2_opts(GIT_OPT_SET_OWNER_VALIDATION, 1);
    git_libgit2_opts(GIT_OPT_SET_MWINDOW_SIZE, static_cast<std::size_t>(32u << 20));
    git_libgit2_opts(GIT_OPT_SET_MWINDOW_MAPPED_LIMIT, static_cast<std::size_t>(128u << 20));
    git_libgit2_opts(GIT_OPT_SET_CACHE_MAX_SIZE, static_cast<ssize_t>(32 << 20));
}

ManifestStatus manifestStatus(const std::string& dir, const std::string& name, std::string& why) {
    return fileStatuses(dir, {name}, why).front();
}

std::vector<ManifestStatus> fileStatuses(const std::string& dir, const std::vector<std::string>& names,
                                         std::string& why) {
    // One answer per name, in the order of `names`; whatever is not reached or is skipped below
    // stays `noEvidence`.
    std::vector<ManifestStatus> answers(names.size(), ManifestStatus::noEvidence);
    const auto first = std::find_if(names.begin(), names.end(), isPlainName);
    if (first == names.end()) return answers;
    // Every name lies in the same folder: one look for the repository serves them all.
    Location location = locate(dir + "/" + *first);
    if (location.place != Place::workTree) {
        why = location.place == Place::noRepository ? location.why : placeWhy(location.place);
        return answers;
    }
    git_repository* repository = location.repository.get();
    // Cuts the first name off its relative path: "sub/a.txt" with "a.txt" leaves "sub/", and a
    // file at the top leaves an empty string. The slash stays, so names can be appended directly.
    const std::string folder = location.relative.substr(0, location.relative.size() - first->size());
    const std::string workdir = git_repository_workdir(repository);

    // A failure to read either one is not reported: the pointer stays null, `committedAsItStands`
    // then returns false, and no name gets beyond `clean`.
    Committed committed;
    git_index* index = nullptr;
    if (git_repository_index(&index, repository) == 0) committed.index.reset(index);
    git_object* tree = nullptr;
    if (git_revparse_single(&tree, repository, "HEAD^{tree}") == 0) committed.tree.reset(tree);

    for (std::size_t i = 0; i < names.size(); ++i) {
        if (!isPlainName(names[i])) continue;
        const std::string relative = folder + names[i];
        answers[i] = porcelainStatus(repository, relative, why);
        // Content is hashed only when the status shows no entry, so `unchanged` needs both checks
        // to agree. An ignored or missing file fails the second and stays `clean`.
        if (answers[i] == ManifestStatus::clean &&
            committedAsItStands(repository, committed, relative, workdir + relative))
            answers[i] = ManifestStatus::unchanged;
    }
    return answers;
}

DiffAnswer fileDiff(const std::string& path) {
    DiffAnswer answer;
    struct stat st {};
    // Checked before any repository is opened. Exactly 64 MiB still passes, one byte more does
    // not; links and missing files go on, since their diff does not depend on this size.
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<std::uint64_t>(st.st_size) > kDiffByteLimit) {
        answer.kind = DiffKind::tooLarge;
        answer.size = static_cast<std::uint64_t>(st.st_size);
        return answer;
    }
    Location location = locate(path);
    switch (location.place) {
        case Place::noRepository:
            answer.kind = DiffKind::noRepository;
            answer.why = location.why;
            return answer;
        case Place::outside:
            answer.kind = DiffKind::outside;
            return answer;
        case Place::gitDirectory:
            answer.kind = DiffKind::gitDirectory;
            return answer;
        case Place::workTree:
            break;
    }
    git_repository* repository = location.repository.get();
    git_object* treeObject = nullptr;
    if (git_revparse_single(&treeObject, repository, "HEAD^{tree}") != 0) {
        // HEAD's tree can be missing because there are no commits or because it lies in a borrowed
        // object folder that is not read. The second must not pass for an empty repository, so it
        // is reported as a failure.
        if (location.borrowsObjects) {
            answer.kind = DiffKind::failed;
            answer.why =
                "the repository borrows its objects from another (objects/info/alternates), "
                "and only its own are read";
            return answer;
        }
        answer.kind = DiffKind::noRepository;  // no commits yet: git has nothing to compare with
        return answer;
    }
    const Object tree(treeObject);

    const OnePath pathspec(location.relative);
    git_diff_options options = GIT_DIFF_OPTIONS_INIT;
    options.flags = GIT_DIFF_DISABLE_PATHSPEC_MATCH | GIT_DIFF_INDENT_HEURISTIC | GIT_DIFF_INCLUDE_UNTRACKED |
                    GIT_DIFF_RECURSE_UNTRACKED_DIRS | GIT_DIFF_SHOW_UNTRACKED_CONTENT |
                    GIT_DIFF_IGNORE_SUBMODULES;
    options.ignore_submodules = GIT_SUBMODULE_IGNORE_ALL;
    options.pathspec = pathspec.array;
    // The check at the top saw only the copy on disk. This covers the side from HEAD too: libgit2
    // treats a larger blob as binary, so it ends in the `binary` answer below.
    options.max_size = static_cast<git_off_t>(kDiffByteLimit);
    git_diff* made = nullptr;
    if (git_diff_tree_to_workdir_with_index(&made, repository, reinterpret_cast<git_tree*>(tree.get()),
                                            &options) != 0) {
        answer.kind = DiffKind::failed;
        answer.why = libgit2Error("cannot compare with HEAD");
        return answer;
    }
    const Diff diff(made);
    // No difference means the file is as committed, ignored, or absent on both sides. `ignored` is
    // answered only if something exists at the path; the rest is `changes` with empty text.
    if (git_diff_num_deltas(diff.get()) == 0) {
        int ignored = 0;
        answer.kind = git_ignore_path_is_ignored(&ignored, repository, location.relative.c_str()) == 0 &&
                              ignored && ::lstat(path.c_str(), &st) == 0
                          ? DiffKind::ignored
                          : DiffKind::changes;
        return answer;
    }
    // A file that became a link (or the other way round) is two changes: a deletion and
    // an addition, one patch each, as git prints them.
    std::string text;
    const int abbrev = defaultAbbrevLength(repository);
    for (std::size_t i = 0; i < git_diff_num_deltas(diff.get()); ++i) {
        git_patch* madePatch = nullptr;
        if (git_patch_from_diff(&madePatch, diff.get(), i) != 0) {
            answer.kind = DiffKind::failed;
            answer.why = libgit2Error("cannot compare with HEAD");
            return answer;
        }
        const Patch patch(madePatch);
        const git_diff_delta* delta = git_patch_get_delta(patch.get());
        // Read from the patch's delta, since libgit2 settles whether content is binary when it
        // loads it for the patch. One binary side ends the whole answer, and text gathered from an
        // earlier patch is dropped. A deleted file has no copy on disk to measure, so its size
        // comes from the old side.
        if ((delta->flags & GIT_DIFF_FLAG_BINARY) != 0) {
            answer.kind = DiffKind::binary;
            answer.size = delta->status == GIT_DELTA_DELETED
                              ? static_cast<std::uint64_t>(delta->old_file.size)
                              : sizeOf(path);
            return answer;
        }
        git_buf printed = GIT_BUF_INIT;
        if (git_patch_to_buf(&printed, patch.get()) != 0) {
            answer.kind = DiffKind::failed;
            answer.why = libgit2Error("cannot print the diff");
            return answer;
        }
        // Copied by length before the buffer is freed, so a zero byte in the text does not cut it
        // short.
        std::string one(printed.ptr, printed.size);
        git_buf_dispose(&printed);
        one = withIndexIds(std::move(one), abbreviate(repository, delta->old_file.id, abbrev),
                           abbreviate(repository, delta->new_file.id, abbrev));
        // A patch without hunks, such as a mode change or an empty file, loses its name lines.
        // Otherwise both fixes apply, and the tabs added to the names survive because trimming
        // touches only "@@" lines.
        one = git_patch_num_hunks(patch.get()) == 0 ? withoutNameLines(std::move(one))
                                                    : withTrimmedHunkHeaders(withNameTabs(std::move(one)));
        text += one;
        if (delta->status == GIT_DELTA_UNTRACKED) answer.kind = DiffKind::untracked;
        // A deletion in the diff is not enough: when a link has replaced the file, its first patch
        // is a deletion too, yet the path still exists. Only ENOENT counts as gone; another error
        // proves nothing.
        if (delta->status == GIT_DELTA_DELETED && ::lstat(path.c_str(), &st) != 0 && errno == ENOENT)
            answer.kind = DiffKind::deleted;
    }
    // Whatever the loop did not mark, such as an edited file, a staged new one or a change of
    // type, is plain `changes`.
    if (answer.kind != DiffKind::untracked && answer.kind != DiffKind::deleted)
        answer.kind = DiffKind::changes;
    answer.text = std::move(text);
    return answer;
}

}  // namespace gitprobe
