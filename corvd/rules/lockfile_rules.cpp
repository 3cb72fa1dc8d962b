#include "rules/lockfile_rules.h"

#include <array>

#include "fswatch/path_validation.h"
#include "rules/insecure_source.h"
#include "rules/provenance.h"

namespace corvd {

namespace {

std::string directoryOf(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return ".";
    return fswatch::cleanPath(slash == 0 ? "/" : path.substr(0, slash));
}

ContentPredicate escalationFor(const std::string& lockfile) {
    if (lockfile == "package-lock.json") return packageLockResolvesInsecurely;
    if (lockfile == "yarn.lock") return yarnLockResolvesInsecurely;
    if (lockfile == "pnpm-lock.yaml") return pnpmLockResolvesInsecurely;
    return {};
}

}  // namespace

rule lockfileRule(const std::string& lockfile, const std::string& manifest) {
    rule r;
    r.name = "Lockfile modified without manifest change";
    r.sev = severity::warning;
    r.matches = [lockfile](std::string_view path) { return baseName(path) == lockfile; };
    r.names = {lockfile};
    r.escalate = escalationFor(lockfile);
    // Each sign of a legitimate cause makes it a warning; the cheapest are asked first and
    // the first that holds settles it. The manifest comes first: editing it is the usual
    // reason for a new lockfile.
    r.contextCheck = [manifest, lockfile](std::string_view path) {
        const LockfileGitEvidence git = lockfileGitEvidence(directoryOf(path), manifest, lockfile);
        if (git.manifestModified) return severity::warning;
        // What git holds, checked out by a checkout, pull or clone.
        if (git.lockfileCommitted) return severity::warning;
        if (isLegitimatePackageManagerInstall(std::string(path))) return severity::warning;
        return severity::high;
    };
    return r;
}

RuleTable lockfileRules() {
    static constexpr std::array<std::pair<const char*, const char*>, 8> kLockfiles = {{
        {"package-lock.json", "package.json"},
        {"yarn.lock", "package.json"},
        {"pnpm-lock.yaml", "package.json"},
        {"go.sum", "go.mod"},
        {"Pipfile.lock", "Pipfile"},
        {"Gemfile.lock", "Gemfile"},
        {"Cargo.lock", "Cargo.toml"},
        {"composer.lock", "composer.json"},
    }};
    RuleTable table;
    for (const auto& [lockfile, manifest] : kLockfiles) table.push_back(lockfileRule(lockfile, manifest));
    return table;
}

}  // namespace corvd
