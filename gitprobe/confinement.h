#pragma once

#include <string>

namespace gitprobe {

/// What `confineSelf` put in place; a step the kernel does not offer is left out, one it
/// offers but refused fails the whole call.
struct Confinement {
    bool landlock = false;  ///< file-system access read-only through Landlock
    std::string problem;    ///< empty when confined; else what failed, with errno's text
};

/// Confines this process for reading hostile repository bytes, before it reads any:
/// no core dump, no file written (RLIMIT_FSIZE 0), no child process (RLIMIT_NPROC 0 and
/// the filter), no new privileges, not dumpable (so no other process of the user can
/// trace it), Landlock read-only where the kernel has it, and a seccomp filter that lets
/// through only what reading files and writing the answer to standard output and error
/// needs. `execve`, `ptrace` and sockets kill the process (a reader that tries them is
/// compromised, and its crash is reported); anything else outside the list fails with
/// EPERM, and so does opening a file for writing. Call once, from the only thread.
Confinement confineSelf();

}  // namespace gitprobe
