/*
 * Saves the known entries below one root as a text file and reads them back, refusing a file whose
 * lines or checksum do not fit. The text is a header, the escaped root, a run line, one
 * tab-separated line per entry, and an end line with count and checksum; writer and reader must
 * agree on all of it. Saving builds the text in memory, writes it beside the target and renames it
 * into place. Loading checks line by line and hands the entries over only once the end line fits.
 */
#include "fswatch/inventory_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "io.h"
#include "unique_fd.h"

namespace corvd::fswatch {

namespace {

// Version 2 ends with a checksum of all that comes before the end line, so that a line
// edited by hand (or cut by a disk) is damage, not a record to trust.
constexpr std::string_view kHeader = "corvane-inventory 2";
// Far more than any folder's rule-relevant entries; a file this large is not ours.
constexpr off_t kMaxFileSize = 512 << 20;
constexpr std::size_t kMaxEntries = 2'000'000;

// Paths may hold any byte but NUL; tabs, line feeds and backslashes are escaped.
std::string escaped(std::string_view text) {
    // The backslash is escaped too, or a name holding a backslash and an n would come back with a
    // line feed in it.
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else {
            out += c;
        }
    }
    return out;
}

// Undoes escaped: the four characters a\tb become a, a tab and b. A backslash at the end or before
// another letter gives nullopt.
std::optional<std::string> unescaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        if (++i == text.size()) return std::nullopt;
        switch (text[i]) {
            case '\\':
                out += '\\';
                break;
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            default:
                return std::nullopt;
        }
    }
    return out;
}

// Takes the whole text or fails: 12x stops at the x, and empty or overflowing text sets an error.
// After a failure value may already be changed.
template <typename T>
bool parseNumber(std::string_view text, T& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

// A run token as Corvane makes them: letters and digits, not too long for one line.
bool isToken(std::string_view text) {
    // A dash cannot pass, so no token is mistaken for the "-" that stands for none on the run
    // line.
    return !text.empty() && text.size() <= 128 &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isalnum(c) != 0; });
}

// A path as corvd makes them: absolute, no empty, "." or ".." element, no trailing slash.
// Another spelling of a file that exists would otherwise read as a file that went.
bool isClean(std::string_view path) {
    if (!path.starts_with('/') || path.ends_with('/')) return false;
    // In /a//b the second element starts at 3 and the next slash is at 3 too, so it is empty and
    // the path is refused.
    for (std::size_t start = 1; start <= path.size();) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view element = path.substr(start, end - start);
        if (element.empty() || element == "." || element == "..") return false;
        start = end + 1;
    }
    return true;
}

// With root /srv/a, /srv/ab is not below it: the character at index 6 is b, not a slash. The root
// itself is not below itself either.
bool isBelow(std::string_view path, std::string_view root) {
    return path.size() > root.size() && path.starts_with(root) && (path[root.size()] == '/' || root == "/");
}

std::string entryLine(const std::string& path, const FileState& s) {
    std::string line = escaped(path);
    // The order is the file format: parseEntry reads the numbers back by position. Unsigned 64-bit
    // values go out signed, so one with all bits set is written as -1 and cast back on loading.
    for (const auto n : std::array<std::int64_t, 13>{
             static_cast<std::int64_t>(s.device), static_cast<std::int64_t>(s.inode), s.size, s.modifiedNs,
             s.changedNs, s.mode, s.owner, s.group, static_cast<std::int64_t>(s.targetHash),
             static_cast<std::int64_t>(s.targetInode), s.targetSize, s.targetModifiedNs, s.targetChangedNs}) {
        line += '\t';
        line += std::to_string(n);
    }
    line += '\n';
    return line;
}

std::optional<std::pair<std::string, FileState>> parseEntry(std::string_view line) {
    std::array<std::string_view, 14> fields;
    std::size_t count = 0;
    while (count < fields.size()) {
        const std::size_t tab = line.find('\t');
        fields[count++] = line.substr(0, tab);
        if (tab == std::string_view::npos) break;
        line.remove_prefix(tab + 1);
    }
    if (count != fields.size()) return std::nullopt;
    auto path = unescaped(fields[0]);
    if (!path || !isClean(*path)) return std::nullopt;
    std::array<std::int64_t, 13> n{};
    for (std::size_t i = 0; i < n.size(); ++i) {
        if (!parseNumber(fields[i + 1], n[i])) return std::nullopt;
    }
    FileState s;
    s.device = static_cast<std::uint64_t>(n[0]);
    s.inode = static_cast<std::uint64_t>(n[1]);
    s.size = n[2];
    s.modifiedNs = n[3];
    s.changedNs = n[4];
    s.mode = static_cast<std::uint32_t>(n[5]);
    s.owner = static_cast<std::uint32_t>(n[6]);
    s.group = static_cast<std::uint32_t>(n[7]);
    s.targetHash = static_cast<std::uint64_t>(n[8]);
    s.targetInode = static_cast<std::uint64_t>(n[9]);
    s.targetSize = n[10];
    s.targetModifiedNs = n[11];
    s.targetChangedNs = n[12];
    return std::pair{std::move(*path), s};
}

}  // namespace

std::optional<std::string> saveInventory(const std::string& file, std::string_view root,
                                         const InventoryEntries& entries, std::string_view runToken) {
    const std::size_t slash = file.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : file.substr(0, slash);
    // Made one level at a time: ~/.local/state may be missing too.
    for (std::size_t at = 1; at <= directory.size(); ++at) {
        // For /a/b this makes /a, then /a/b; a level that is already there is no error.
        if (at != directory.size() && directory[at] != '/') continue;
        const std::string part = directory.substr(0, at);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return "cannot make " + part + ": " + std::strerror(errno);
    }
    std::string text(kHeader);
    text += '\n';
    text += escaped(root);
    text += '\n';
    text += "run ";
    // A token that isToken refuses is written as none; the save does not fail for it.
    text += isToken(runToken) ? runToken : "-";
    text += '\n';
    std::size_t count = 0;
    // Names that start with the root lie together in the sorted map, but not all are below it: for
    // root /srv/a, /srv/a-old sorts before /srv/a/x, so it is skipped rather than ending the loop.
    for (auto it = entries.lower_bound(root); it != entries.end() && it->first.starts_with(root); ++it) {
        if (!isBelow(it->first, root)) continue;
        text += entryLine(it->first, it->second);
        ++count;
    }
    // The checksum is taken before the end line is appended, so it covers just what loadInventory
    // hashes.
    text += "end " + std::to_string(count) + " " + common::hex16(common::fnv1a(text)) + "\n";

    // One fixed name: a write cut short by the end of the process leaves nothing behind
    // that the next one does not overwrite.
    const std::string temporary = file + ".new";
    const common::UniqueFd fd(
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid()) return "cannot write " + file + ": " + std::strerror(errno);
    // The order matters: only text fully written and flushed may replace the old file.
    if (!common::writeAll(fd.get(), text) || ::fsync(fd.get()) != 0 ||
        ::rename(temporary.c_str(), file.c_str()) != 0) {
        // Kept before unlink, which may set errno anew.
        const std::string error = std::strerror(errno);
        ::unlink(temporary.c_str());
        return "cannot write " + file + ": " + error;
    }
    // The rename itself reaches the disk with the folder.
    if (const common::UniqueFd dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        dir.valid())
        ::fsync(dir.get());
    return std::nullopt;
}

LoadedInventory loadInventory(const std::string& file, std::string_view root) {
    LoadedInventory loaded;
    // O_NONBLOCK keeps a FIFO under this name from blocking the open; the check for a regular file
    // then refuses it.
    const common::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) {
        // A missing file leaves both entries and problem empty, which tells it from an unusable
        // one.
        if (errno != ENOENT) loaded.problem = std::strerror(errno);
        return loaded;
    }
    struct stat st {};
    // Asked of the open descriptor, so the answer is about the very file that is read.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
        st.st_size > kMaxFileSize) {
        loaded.problem = "not a state file of this user's";
        return loaded;
    }
    std::string text(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t filled = 0;
    while (filled < text.size()) {
        const ssize_t n = ::read(fd.get(), text.data() + filled, text.size() - filled);
        if (n < 0 && errno == EINTR) continue;
        // A file that shrank or a failed read leaves a shorter text, which the checks below then
        // judge.
        if (n <= 0) break;
        filled += static_cast<std::size_t>(n);
    }
    text.resize(filled);

    std::string_view rest = text;
    // A last line without its line feed does not count as a line, so an end line cut short is
    // damage.
    const auto nextLine = [&rest]() -> std::optional<std::string_view> {
        const std::size_t end = rest.find('\n');
        if (end == std::string_view::npos) return std::nullopt;
        const std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end + 1);
        return line;
    };
    const auto header = nextLine();
    if (!header || *header != kHeader) {
        loaded.problem = "unknown format";
        return loaded;
    }
    const auto rootLine = nextLine();
    if (!rootLine || unescaped(*rootLine) != std::optional<std::string>(std::string(root))) {
        loaded.problem = "made for another folder";
        return loaded;
    }
    const auto runLine = nextLine();
    if (!runLine || !runLine->starts_with("run ") ||
        (runLine->substr(4) != "-" && !isToken(runLine->substr(4)))) {
        loaded.problem = "damaged";
        return loaded;
    }
    if (runLine->substr(4) != "-") loaded.runToken = runLine->substr(4);
    InventoryEntries entries;
    while (const auto line = nextLine()) {
        // Entry paths start with a slash, so no entry can look like the end line.
        if (line->starts_with("end ")) {
            const std::string_view counted =
                std::string_view(text).substr(0, static_cast<std::size_t>(line->data() - text.data()));
            // In "end 12 " plus the checksum, the space is at 6: the count is the two characters
            // from 4, the checksum starts at 7.
            const std::size_t space = line->find(' ', 4);
            std::size_t count = 0;
            if (space == std::string_view::npos || !parseNumber(line->substr(4, space - 4), count) ||
                count != entries.size() || line->substr(space + 1) != common::hex16(common::fnv1a(counted)) ||
                !rest.empty())
                break;
            loaded.entries = std::move(entries);
            return loaded;
        }
        auto entry = parseEntry(*line);
        // Twice the same path, or more than any folder holds: not written by us.
        if (!entry || !isBelow(entry->first, root) || entries.size() == kMaxEntries ||
            !entries.insert(std::move(*entry)).second)
            break;
    }
    // Reached by a bad entry, an end line that does not fit, or text that runs out before one.
    loaded.problem = "damaged";
    return loaded;
}

// An earlier file of the same aside name is replaced by the rename.
std::string setAside(const std::string& file, std::string_view suffix) {
    const std::string aside = file + std::string(suffix);
    return ::rename(file.c_str(), aside.c_str()) == 0 ? aside : std::string();
}

}  // namespace corvd::fswatch
