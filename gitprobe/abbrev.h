#pragma once

#include <git2.h>

#include <string>

namespace gitprobe {

/// How many hex digits git shows of an object id in this repository by default:
/// core.abbrev when it is a number ("no" shows them all), otherwise as git's "auto" works
/// it out: half the bits of the count of packed objects, rounded up, and at least 7.
int defaultAbbrevLength(git_repository* repository);

/// The shortest prefix of `id`, at least `length` hex digits, that no other object of the
/// repository shares, as git prints it.
std::string abbreviate(git_repository* repository, const git_oid& id, int length);

}  // namespace gitprobe
