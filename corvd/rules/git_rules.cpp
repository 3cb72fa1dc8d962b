// The git rules beyond a work tree's `.git/hooks/`: every other place git takes hooks
// from, the config settings that make it run programs, and attributes that hand files to
// drivers. Repositories are recognised by their paths and, where a path cannot tell, by
// the disk.

#include "rules/git_rules.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <optional>

#include "fswatch/path_validation.h"
#include "path_names.h"

namespace corvd {

namespace {

bool isRegular(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool isDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

using common::parentOf;

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

bool isBoolean(std::string_view value) {
    static constexpr std::array<std::string_view, 9> kWords = {"",   "true", "false", "yes", "no",
                                                               "on", "off",  "1",     "0"};
    const std::string word = lower(value);
    return std::find(kWords.begin(), kWords.end(), word) != kWords.end();
}

// One setting as git reads it: section and key lower-cased, the subsection as written.
struct Setting {
    std::string section;
    std::string subsection;
    bool hasSubsection = false;
    std::string key;
    std::string value;
};

// A reader of git's config syntax; see git-config(1), "Syntax".
class ConfigReader {
  public:
    explicit ConfigReader(std::string_view text) : text_(text) {}

    std::vector<Setting> read() {
        std::vector<Setting> settings;
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
                ++pos_;
            } else if (c == '#' || c == ';') {
                skipLine();
            } else if (c == '[') {
                readSection();
            } else if (std::isalpha(static_cast<unsigned char>(c))) {
                Setting s{section_, subsection_, hasSubsection_, lower(readName()), {}};
                skipBlanks();
                if (pos_ < text_.size() && text_[pos_] == '=') {
                    ++pos_;
                    s.value = readValue();
                } else {
                    s.value = "true";  // a key alone is a boolean set to true
                }
                settings.push_back(std::move(s));
            } else {
                skipLine();  // not git's syntax: git refuses the file, so nothing in it runs
            }
        }
        return settings;
    }

  private:
    void skipLine() {
        while (pos_ < text_.size() && text_[pos_] != '\n') ++pos_;
    }
    void skipBlanks() {
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t')) ++pos_;
    }
    std::string readName() {
        const std::size_t start = pos_;
        while (pos_ < text_.size() &&
               (std::isalnum(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == '-'))
            ++pos_;
        return std::string(text_.substr(start, pos_ - start));
    }
    void readSection() {
        ++pos_;  // '['
        skipBlanks();
        std::string name;
        while (pos_ < text_.size() && text_[pos_] != ']' && text_[pos_] != ' ' && text_[pos_] != '\t' &&
               text_[pos_] != '"' && text_[pos_] != '\n')
            name += text_[pos_++];
        subsection_.clear();
        hasSubsection_ = false;
        skipBlanks();
        if (pos_ < text_.size() && text_[pos_] == '"') {
            ++pos_;
            hasSubsection_ = true;
            while (pos_ < text_.size() && text_[pos_] != '"' && text_[pos_] != '\n') {
                if (text_[pos_] == '\\' && pos_ + 1 < text_.size()) ++pos_;
                subsection_ += text_[pos_++];
            }
            if (pos_ < text_.size() && text_[pos_] == '"') ++pos_;
        } else if (const std::size_t dot = name.find('.'); dot != std::string::npos) {
            // The old form [section.subsection], whose subsection is lower-cased.
            subsection_ = lower(std::string_view(name).substr(dot + 1));
            hasSubsection_ = true;
            name.resize(dot);
        }
        section_ = lower(name);
        while (pos_ < text_.size() && text_[pos_] != ']' && text_[pos_] != '\n') ++pos_;
        if (pos_ < text_.size() && text_[pos_] == ']') ++pos_;
    }
    std::string readValue() {
        skipBlanks();
        std::string value;
        std::size_t kept = 0;  // length without trailing blanks outside quotes
        bool quoted = false;
        while (pos_ < text_.size()) {
            const char c = text_[pos_++];
            if (c == '\n') break;
            if (c == '\r' && (pos_ >= text_.size() || text_[pos_] == '\n')) continue;
            if (!quoted && (c == '#' || c == ';')) {
                skipLine();
                break;
            }
            if (c == '"') {
                quoted = !quoted;
                continue;
            }
            if (c == '\\' && pos_ < text_.size()) {
                const char next = text_[pos_++];
                if (next == '\n') continue;  // the value goes on on the next line
                if (next == '\r' && pos_ < text_.size() && text_[pos_] == '\n') {
                    ++pos_;
                    continue;
                }
                value += next == 'n' ? '\n' : next == 't' ? '\t' : next == 'b' ? '\b' : next;
                kept = value.size();
                continue;
            }
            value += c;
            if (quoted || (c != ' ' && c != '\t')) kept = value.size();
        }
        value.resize(kept);
        return value;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    std::string section_;
    std::string subsection_;
    bool hasSubsection_ = false;
};

bool runsCode(const Setting& s) {
    const std::string_view key = s.key;
    const bool sub = s.hasSubsection;
    if (s.section == "core") {
        if (key == "fsmonitor") return !isBoolean(s.value);  // true is git's own daemon
        return !sub && (key == "hookspath" || key == "sshcommand" || key == "pager" || key == "editor" ||
                        key == "askpass" || key == "gitproxy");
    }
    if (s.section == "filter") return sub && (key == "clean" || key == "smudge" || key == "process");
    if (s.section == "diff") return sub ? key == "command" || key == "textconv" : key == "external";
    if (s.section == "merge") return sub && key == "driver";
    if (s.section == "credential") return key == "helper" && !s.value.empty();  // empty clears the list
    if (s.section == "gpg") return key == "program";
    if (s.section == "sequence") return !sub && key == "editor";
    if (s.section == "alias") {
        const std::size_t start = s.value.find_first_not_of(" \t");
        return start != std::string::npos && s.value[start] == '!';
    }
    if (s.section == "include" || s.section == "includeif") return key == "path";
    if (s.section == "pager") return !isBoolean(s.value);
    if (s.section == "difftool" || s.section == "mergetool") return sub && key == "cmd";
    if (s.section == "interactive") return key == "difffilter";
    if (s.section == "remote") return sub && (key == "uploadpack" || key == "receivepack");
    return false;
}

std::string describe(const Setting& s) {
    std::string text = s.section;
    if (s.hasSubsection) text += "." + s.subsection;
    return text + "." + s.key + "=" + s.value;
}

// Git configs and attributes are a few kilobytes; one beyond this is padding.
constexpr std::size_t kTextLimit = 1 << 20;

// The whole content, or nothing when it is beyond `kTextLimit` or cut by the reader.
std::optional<std::string> wholeText(const Content& content) {
    std::string whole;
    content.scan([&](std::string_view piece, bool) {
        whole.append(piece);
        return whole.size() <= kTextLimit;
    });
    if (content.cut() || whole.size() > kTextLimit) return std::nullopt;
    return whole;
}

std::string readSmallFile(const std::string& path) {
    Content content(path);
    std::string text;
    content.scan([&](std::string_view piece, bool) {
        text.append(piece);
        return text.size() < 4096;
    });
    return text;
}

// The folder a repository's relative hooks path is taken from: the top of its work tree,
// or the git directory itself for a bare repository.
std::string hooksBase(const std::string& configPath, const std::vector<Setting>& settings) {
    const std::string gitDir(parentOf(configPath));
    if (baseName(gitDir) == ".git") return std::string(parentOf(gitDir));
    std::string worktree;
    for (const Setting& s : settings) {
        if (s.section == "core" && !s.hasSubsection && s.key == "worktree") worktree = s.value;
    }
    if (!worktree.empty()) return worktree.front() == '/' ? worktree : gitDir + "/" + worktree;
    // A linked worktree's own git directory names the `.git` file of its work tree.
    if (std::string named = readSmallFile(gitDir + "/gitdir"); !named.empty()) {
        while (!named.empty() && (named.back() == '\n' || named.back() == '\r')) named.pop_back();
        if (!named.empty() && named.front() == '/') return std::string(parentOf(named));
    }
    return gitDir;
}

std::string hooksDirectory(const std::string& configPath, const std::vector<Setting>& settings) {
    std::string value;
    for (const Setting& s : settings) {
        if (s.section == "core" && !s.hasSubsection && s.key == "hookspath")
            value = s.value;  // the last wins
    }
    if (value.empty()) return {};
    if (value.starts_with("~/")) {
        const char* home = std::getenv("HOME");
        if (home == nullptr || *home == '\0') return {};
        return fswatch::cleanPath(std::string(home) + value.substr(1));
    }
    if (value.front() == '/') return fswatch::cleanPath(value);
    return fswatch::cleanPath(hooksBase(configPath, settings) + "/" + value);
}

bool isConfigOfGitDirectory(std::string_view path) {
    const std::string_view base = baseName(path);
    if (base != "config" && base != "config.worktree") return false;
    const std::string dir = parentOf(path);
    return baseName(dir) == ".git" || isGitDirectory(std::string(dir));
}

bool isAttributesFile(std::string_view path) {
    if (baseName(path) == ".gitattributes") return true;
    if (!path.ends_with("/info/attributes")) return false;
    const std::string gitDir = parentOf(parentOf(path));
    return baseName(gitDir) == ".git" || isGitDirectory(std::string(gitDir));
}

// Hooks of git directories other than a work tree's `.git`: submodules' (below
// `.git/modules/`), bare repositories', separate git directories', and husky's folder.
bool inOtherHooksDirectory(std::string_view path) {
    if (pathHasPart(path, "/.husky/")) return true;
    // Found by "hooks/" and the slash before it: slashes are everywhere in a path.
    for (std::size_t at = path.find("hooks/", 1); at != std::string_view::npos;
         at = path.find("hooks/", at + 1)) {
        if (path[at - 1] != '/') continue;
        const std::string_view owner = path.substr(0, at - 1);
        const std::string_view name = baseName(owner);
        if (name.size() > 4 && name.ends_with(".git")) return true;  // a bare repository by its name
        if (name != ".git" && isGitDirectory(std::string(owner))) return true;
    }
    return false;
}

}  // namespace

bool isGitDirectory(const std::string& dir) {
    if (dir.empty() || !isRegular(dir + "/HEAD")) return false;
    return isDirectory(dir + "/objects") || isRegular(dir + "/commondir");
}

std::vector<std::string> codeRunningSettings(std::string_view configText) {
    std::vector<std::string> found;
    for (const Setting& s : ConfigReader(configText).read()) {
        if (runsCode(s)) found.push_back(describe(s));
    }
    return found;
}

bool assignsDriver(std::string_view text) {
    // Drivers git brings itself, and git-lfs's, whose programs come from the user's own
    // config (a repository's config that redefines them is reported on its own).
    static constexpr std::array<std::string_view, 26> kBuiltinDiff = {
        "ada",      "bash",   "bibtex", "cpp",  "csharp", "css",      "dts",    "elixir", "fortran",
        "fountain", "golang", "html",   "java", "kotlin", "markdown", "matlab", "objc",   "pascal",
        "perl",     "php",    "python", "ruby", "rust",   "scheme",   "tex",    "lfs"};
    static constexpr std::array<std::string_view, 4> kBuiltinMerge = {"text", "binary", "union", "lfs"};
    bool lineStart = true;
    bool comment = false;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find_first_of(" \t\r\n", pos);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view token = text.substr(pos, end - pos);
        if (!token.empty() && lineStart) comment = token.front() == '#';
        if (!token.empty()) lineStart = false;
        if (end < text.size() && text[end] == '\n') lineStart = true;
        pos = end + 1;
        const std::size_t eq = token.find('=');
        if (comment || eq == std::string_view::npos) continue;
        const std::string_view attribute = token.substr(0, eq);
        const std::string_view driver = token.substr(eq + 1);
        const auto known = [&](auto& list) {
            return std::find(list.begin(), list.end(), driver) != list.end();
        };
        if (attribute == "filter" && driver != "lfs") return true;
        if (attribute == "diff" && !known(kBuiltinDiff)) return true;
        if (attribute == "merge" && !known(kBuiltinMerge)) return true;
    }
    return false;
}

bool GitKnowledge::noteConfig(const std::string& configPath, std::vector<std::string> settings,
                              std::string hooksDir) {
    std::unique_lock lock(mutex_);
    if (hooksDir.empty()) {
        hooksPaths_.erase(configPath);
    } else {
        hooksPaths_[configPath] = std::move(hooksDir);
    }
    hasHooksPaths_.store(!hooksPaths_.empty(), std::memory_order_release);
    std::sort(settings.begin(), settings.end());
    const auto emplaced = settings_.try_emplace(configPath);
    const bool firstSeen = emplaced.second;
    std::vector<std::string>& known = emplaced.first->second;
    const bool added = std::any_of(settings.begin(), settings.end(), [&](const std::string& s) {
        return firstSeen || !std::binary_search(known.begin(), known.end(), s);
    });
    known = std::move(settings);
    return added;
}

bool GitKnowledge::inConfiguredHooks(std::string_view path) const {
    if (!hasHooksPaths_.load(std::memory_order_acquire)) return false;
    std::shared_lock lock(mutex_);
    return std::any_of(hooksPaths_.begin(), hooksPaths_.end(), [&](const auto& entry) {
        const std::string& dir = entry.second;
        return path.size() > dir.size() && path.starts_with(dir) && (path[dir.size()] == '/' || dir == "/");
    });
}

bool isSampleHook(std::string_view path) {
    return baseName(path).ends_with(".sample");
}

RuleTable gitRules(std::shared_ptr<GitKnowledge> knowledge) {
    using enum severity;
    RuleTable table;

    rule hooks;
    hooks.name = "Git hook modified";
    hooks.sev = critical;
    hooks.matches = [knowledge](std::string_view path) {
        // Asked of every path the watcher lists: the rarest condition first.
        return (inOtherHooksDirectory(path) || knowledge->inConfiguredHooks(path)) && !isSampleHook(path);
    };
    hooks.folder = "hooks";
    hooks.sample = "pre-commit";
    table.push_back(std::move(hooks));

    // A config is read whenever it changes; it is reported when it gains a setting that
    // runs a program, not on every `git remote add` to a repository whose hooks path was
    // set long ago.
    const auto learn = [knowledge](const std::string& path) {
        const std::optional<std::string> whole = wholeText(Content(path));
        if (!whole) return true;  // padding must not hide what follows it
        const std::vector<Setting> settings = ConfigReader(*whole).read();
        std::vector<std::string> running;
        for (const Setting& s : settings) {
            if (runsCode(s)) running.push_back(describe(s));
        }
        return knowledge->noteConfig(path, std::move(running), hooksDirectory(path, settings));
    };
    rule config;
    config.name = "Git config runs code";
    config.sev = critical;
    config.matches = isConfigOfGitDirectory;
    config.names = {"config", "config.worktree"};
    config.filter = [learn](const Content& content) { return learn(content.path()); };
    config.observe = [learn](std::string_view path) { learn(std::string(path)); };
    table.push_back(std::move(config));

    rule attributes;
    attributes.name = "Git attributes drivers modified";
    attributes.sev = high;
    attributes.matches = isAttributesFile;
    attributes.names = {".gitattributes", "attributes"};
    attributes.filter = [](const Content& content) {
        const std::optional<std::string> whole = wholeText(content);
        return !whole || assignsDriver(*whole);
    };
    table.push_back(std::move(attributes));
    return table;
}

}  // namespace corvd
