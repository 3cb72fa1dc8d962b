#pragma once

#include "rules/content.h"

namespace corvd {

/// Whether a package-lock.json resolves a package over plain HTTP or from a local file:
/// the literal `"resolved": "http://` or `"resolved": "file://`, any "resolved" key
/// followed by an http: or file: value in any spelling of case and blanks, or, parsed as
/// JSON (escapes decoded), any "resolved" string whose scheme is http or file.
bool packageLockResolvesInsecurely(const Content& content);

/// The same for yarn.lock: `resolved "http://…"` entries of the classic format and
/// `name@http://…` or `name@file:…` descriptors of the newer one.
bool yarnLockResolvesInsecurely(const Content& content);

/// The same for pnpm-lock.yaml: `tarball: http://…` or `tarball: file:…`.
bool pnpmLockResolvesInsecurely(const Content& content);

}  // namespace corvd
