#include <sys/stat.h>

#include <algorithm>

#include "rules/rule.h"

namespace corvd {

bool pathHasPart(std::string_view path, std::string_view part) {
    if (part.size() < 2 || part[0] != '/' || part[1] != '.') return path.find(part) != std::string_view::npos;
    const std::string_view rest = part.substr(1);
    for (std::size_t at = path.find(rest, 1); at != std::string_view::npos; at = path.find(rest, at + 1)) {
        if (path[at - 1] == '/') return true;
    }
    return false;
}

const rule* ruleBelow(const RuleTable& table, std::string_view dir) {
    const std::string_view name = baseName(dir);
    for (const rule& r : table) {
        if (r.folder.empty() || r.folder != name) continue;
        std::string inside(dir);
        inside += '/';
        inside += r.sample;
        if (r.matches(inside)) return &r;
    }
    return nullptr;
}

bool concerns(const RuleTable& table, std::string_view path) {
    return std::any_of(table.begin(), table.end(), [&](const rule& r) { return r.matches(path); });
}

bool mayWait(const RuleTable& table, std::string_view path) {
    for (const rule& r : table) {
        if (r.matches(path)) return r.filter || r.escalate || r.contextCheck;
    }
    return false;
}

bool mattersMost(const RuleTable& table, std::string_view path) {
    for (const rule& r : table) {
        if (r.matches(path)) return !r.contextCheck && r.sev != severity::warning;
    }
    return false;
}

bool asksForContext(const RuleTable& table, std::string_view path) {
    for (const rule& r : table) {
        if (r.matches(path)) return static_cast<bool>(r.contextCheck);
    }
    return false;
}

void observe(const RuleTable& table, std::string_view path) {
    for (const rule& r : table) {
        if (!r.matches(path)) continue;
        if (r.observe) r.observe(path);
        return;
    }
}

std::optional<finding> evaluate(const RuleTable& table, std::string_view path,
                                const std::vector<std::string>& types) {
    if (types.empty()) return std::nullopt;
    if (std::all_of(types.begin(), types.end(), [](const std::string& t) { return t == "Remove"; })) {
        return std::nullopt;
    }
    const bool removal =
        std::all_of(types.begin(), types.end(), [](const std::string& t) { return t == "Delete"; });
    // An install writes thousands of these; only what is grave there is worth a look.
    const bool dependency = path.find("/node_modules/") != std::string_view::npos;
    for (const rule& r : table) {
        if (!r.matches(path)) continue;
        if (dependency && r.sev == severity::warning && !r.escalate && !r.contextCheck) return std::nullopt;
        // Content is read lazily by the predicates, once per rule that gets this far.
        const Content content{std::string(path)};
        if (r.filter && !r.filter(content)) continue;
        severity level = r.sev;
        if (removal) {
            level = severity::warning;
        } else {
            // A dependency's own lockfile is not the project's: its provenance says nothing.
            if (r.contextCheck && !dependency) level = r.contextCheck(path);
            // Escalation comes after the context check and overrides it.
            if (r.escalate && r.escalate(content)) level = severity::critical;
        }
        if (dependency && level == severity::warning) return std::nullopt;
        return finding{std::string(path), types, r.name, level};
    }
    // A link in place of a folder a rule looks into brings in whatever it points at.
    if (const rule* r = ruleBelow(table, path)) {
        struct stat st {};
        const std::string link(path);
        // A real folder is no finding of its own: what lands inside it is. (A link already
        // gone cannot be told from a folder.)
        if (::lstat(link.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return std::nullopt;
        const severity level = removal ? severity::warning : r->sev;
        if (dependency && level == severity::warning) return std::nullopt;
        return finding{link, types, r->name, level};
    }
    return std::nullopt;
}

}  // namespace corvd
