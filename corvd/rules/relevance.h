#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "rules/rule.h"

namespace corvd {

/// `concerns` for a table, answered from each rule's names and folders: a path is put to
/// the rules its base name or one of its hidden folders leads to, and to those that make no
/// such promise; most paths are turned away after one look-up per hidden folder. The
/// table must outlive the index.
class RelevanceIndex {
  public:
    /// `alsoNamed`: base names that are relevant whatever the rules say (".git", whose file
    /// leads to the git directory a work tree uses).
    explicit RelevanceIndex(const RuleTable& table, const std::vector<std::string>& alsoNamed = {});

    /// Whether any rule of the table is about `path` (the same answer as `concerns`), or its
    /// base name is one of `alsoNamed`.
    bool concerns(std::string_view path) const;

    /// The rules a name leads to.
    struct Named {
        std::string name;
        std::vector<const rule*> rules;
        bool always = false;  // relevant by its name alone
    };

  private:
    // Base names are looked up by their length first: most names have a length no rule's
    // name has, and the few that do are compared, not hashed.
    std::vector<std::vector<Named>> byLength_;
    std::vector<Named> byFolder_;
    std::vector<const rule*> always_;
};

}  // namespace corvd
