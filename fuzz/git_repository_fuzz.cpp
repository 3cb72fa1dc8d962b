// Hostile bytes in one file of an otherwise sound repository: a loose object (commit, tree
// or blob), the index, HEAD, the configuration, packed-refs, or a pack and its index. The
// helper's two questions, status and diff, read them as the helper does, in this process.
// The first byte of the input picks the file; the rest becomes its content.
//
// libgit2 itself is Debian's and not instrumented, so a fault inside it shows as a crash
// rather than a sanitizer report; the helper runs confined for exactly that reason.

#include <git2.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "questions.h"

namespace {

namespace fs = std::filesystem;

struct Template {
    fs::path root;                // the sound repository, never changed
    std::vector<fs::path> files;  // relative to the work tree, one per selector value
};

std::string objectPath(const git_oid& id) {
    char hex[GIT_OID_HEXSZ + 1] = {};
    git_oid_tostr(hex, sizeof hex, &id);
    return std::string(".git/objects/") + std::string(hex, 2) + "/" + std::string(hex + 2);
}

void writeText(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// A work tree with one commit of two files, one of them changed since, then packed once
// so that a pack and its index exist too.
Template makeTemplate() {
    Template made;
    made.root = fs::temp_directory_path() / ("corvane-git-fuzz-" + std::to_string(::getpid()));
    fs::remove_all(made.root);
    fs::create_directories(made.root);
    git_repository* repo = nullptr;
    if (git_repository_init(&repo, made.root.c_str(), 0) != 0) std::abort();
    writeText(made.root / "package.json", "{\"name\":\"x\"}\n");
    writeText(made.root / "package-lock.json", "{\"lockfileVersion\":3}\n");
    git_index* index = nullptr;
    git_repository_index(&index, repo);
    git_index_add_bypath(index, "package.json");
    git_index_add_bypath(index, "package-lock.json");
    git_index_write(index);
    git_oid tree{}, commit{};
    git_index_write_tree(&tree, index);
    git_tree* treeObject = nullptr;
    git_tree_lookup(&treeObject, repo, &tree);
    git_signature* who = nullptr;
    git_signature_new(&who, "f", "f@example.invalid", 0, 0);
    if (git_commit_create(&commit, repo, "HEAD", who, who, nullptr, "one", treeObject, 0, nullptr) != 0)
        std::abort();
    const git_index_entry* blob = git_index_get_bypath(index, "package-lock.json", 0);
    made.files = {objectPath(commit), objectPath(tree), objectPath(blob->id), ".git/index",
                  ".git/HEAD",        ".git/config",    ".git/packed-refs"};
    git_packbuilder* packer = nullptr;
    git_packbuilder_new(&packer, repo);
    git_packbuilder_insert_commit(packer, &commit);
    git_packbuilder_write(packer, nullptr, 0, nullptr, nullptr);
    std::vector<fs::path> packs;
    for (const auto& entry : fs::directory_iterator(made.root / ".git/objects/pack"))
        packs.push_back(fs::relative(entry.path(), made.root));
    std::sort(packs.begin(), packs.end());  // the index, then the pack: seeds keep their meaning
    made.files.insert(made.files.end(), packs.begin(), packs.end());
    git_packbuilder_free(packer);
    git_signature_free(who);
    git_tree_free(treeObject);
    git_index_free(index);
    git_repository_free(repo);
    writeText(made.root / "package-lock.json", "{\"lockfileVersion\":3,\"x\":1}\n");
    return made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Template sound = [] {
        gitprobe::initLibgit2();
        return makeTemplate();
    }();
    if (size == 0) return 0;
    const fs::path work = sound.root.string() + "-work";
    fs::remove_all(work);
    fs::copy(sound.root, work, fs::copy_options::recursive);
    const fs::path target = work / sound.files[data[0] % sound.files.size()];
    fs::permissions(target, fs::perms::owner_write, fs::perm_options::add);
    writeText(target, std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
    std::string why;
    gitprobe::fileStatuses(work.string(), {"package.json", "package-lock.json"}, why);
    gitprobe::fileDiff((work / "package-lock.json").string());
    return 0;
}
