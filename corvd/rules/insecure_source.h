#pragma once

#include "rules/content.h"

namespace corvd {

// A lockfile is insecure when any package in it is fetched over plain HTTP or from the
// local file system: an `http:`, `file:`, `git+http:` or `git+file:` source, in any case,
// however it is quoted or escaped. `https:`, `git+https:`, `git+ssh:`, `npm:`,
// `workspace:`, `link:` and `github:` sources are not, nor is a workspace package linked
// by a relative path. Every check reads the file in bounded memory and linear time; a file
// cut short by the byte cap or the time budget of `Content` counts as insecure, so that
// padding cannot hide what follows it.

/// Whether a package-lock.json resolves a package insecurely: a `resolved`, `tarball`,
/// `version` or `from` value or a dependency specifier with an insecure scheme, found by a
/// JSON tokenizer that decodes every string and stops at nothing, or by a search of the
/// text, as written and with its escapes decoded, for such a key followed by such a scheme.
bool packageLockResolvesInsecurely(const Content& content);

/// The same for yarn.lock, of the classic format (`resolved "http://…"`, any string with
/// an insecure scheme, as yarn's tokenizer reads it) or the newer YAML one (`a@http://…`
/// or `a@file:…` descriptors, in keys or `resolution:` values), parsed as YAML when small
/// enough and searched as text in any case.
bool yarnLockResolvesInsecurely(const Content& content);

/// The same for pnpm-lock.yaml: a `tarball`, git `repo` or specifier with an insecure
/// scheme, a local `directory` resolution, or any key or value naming an insecure source,
/// parsed as YAML when small enough and searched as text in any case.
bool pnpmLockResolvesInsecurely(const Content& content);

}  // namespace corvd
