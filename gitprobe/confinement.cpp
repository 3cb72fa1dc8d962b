#include "confinement.h"

#include <fcntl.h>
#include <linux/landlock.h>
#include <seccomp.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <memory>

namespace gitprobe {

namespace {

// Rights of newer Landlock versions than this header knows.
constexpr std::uint64_t kTruncate = 1ull << 14;     // version 3
constexpr std::uint64_t kIoctlDevice = 1ull << 15;  // version 5
// Every file-system right of version 1, then what later versions added.
constexpr std::uint64_t kRightsOfVersion1 = (1ull << 13) - 1;

std::string failed(const char* what, int error) {
    return std::string(what) + ": " + std::strerror(error);
}

std::string limitSelf() {
    // No core file to leave hostile bytes in, no regular file written, no process started.
    for (const int resource : {RLIMIT_CORE, RLIMIT_FSIZE, RLIMIT_NPROC}) {
        const rlimit none{0, 0};
        if (::setrlimit(resource, &none) != 0) return failed("setrlimit", errno);
    }
    // Not dumpable: no other process of the user can attach to it or read its memory.
    if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) return failed("PR_SET_DUMPABLE", errno);
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return failed("PR_SET_NO_NEW_PRIVS", errno);
    return {};
}

// Read-only everywhere: nothing can be written, made, removed, renamed, linked, truncated or
// executed. A kernel without Landlock is not an error: the filter below still holds.
std::string restrictFileSystem(bool& applied) {
    const long version = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    if (version < 1) return {};
    std::uint64_t handled = kRightsOfVersion1;
    if (version >= 2) handled |= LANDLOCK_ACCESS_FS_REFER;
    if (version >= 3) handled |= kTruncate;
    if (version >= 5) handled |= kIoctlDevice;
    landlock_ruleset_attr ruleset{};
    ruleset.handled_access_fs = handled;
    const int rulesetFd =
        static_cast<int>(::syscall(SYS_landlock_create_ruleset, &ruleset, sizeof ruleset, 0));
    if (rulesetFd < 0) return failed("landlock_create_ruleset", errno);
    const int root = ::open("/", O_PATH | O_CLOEXEC);
    landlock_path_beneath_attr readOnly{};
    readOnly.allowed_access = LANDLOCK_ACCESS_FS_READ_FILE | LANDLOCK_ACCESS_FS_READ_DIR;
    readOnly.parent_fd = root;
    std::string problem;
    if (root < 0 ||
        ::syscall(SYS_landlock_add_rule, rulesetFd, LANDLOCK_RULE_PATH_BENEATH, &readOnly, 0) != 0) {
        problem = failed("landlock_add_rule", errno);
    } else if (::syscall(SYS_landlock_restrict_self, rulesetFd, 0) != 0) {
        problem = failed("landlock_restrict_self", errno);
    }
    if (root >= 0) ::close(root);
    ::close(rulesetFd);
    applied = problem.empty();
    return problem;
}

struct FilterDeleter {
    void operator()(void* filter) const { seccomp_release(filter); }
};
using Filter = std::unique_ptr<void, FilterDeleter>;

// What reading a repository and printing the answer takes, found by tracing the helper
// on status and diff questions over loose objects, packs and linked work trees.
constexpr int kAllowed[] = {
    SCMP_SYS(read),         SCMP_SYS(pread64),
    SCMP_SYS(readv),        SCMP_SYS(preadv),
    SCMP_SYS(close),        SCMP_SYS(fstat),
    SCMP_SYS(newfstatat),   SCMP_SYS(stat),
    SCMP_SYS(lstat),        SCMP_SYS(statx),
    SCMP_SYS(statfs),       SCMP_SYS(fstatfs),
    SCMP_SYS(lseek),        SCMP_SYS(getdents64),
    SCMP_SYS(readlink),     SCMP_SYS(readlinkat),
    SCMP_SYS(access),       SCMP_SYS(faccessat),
    SCMP_SYS(faccessat2),   SCMP_SYS(getcwd),
    SCMP_SYS(fcntl),        SCMP_SYS(fadvise64),
    SCMP_SYS(munmap),       SCMP_SYS(mremap),
    SCMP_SYS(madvise),      SCMP_SYS(brk),
    SCMP_SYS(futex),        SCMP_SYS(getrandom),
    SCMP_SYS(getuid),       SCMP_SYS(geteuid),
    SCMP_SYS(getgid),       SCMP_SYS(getegid),
    SCMP_SYS(getpid),       SCMP_SYS(gettid),
    SCMP_SYS(getppid),      SCMP_SYS(clock_gettime),
    SCMP_SYS(clock_getres), SCMP_SYS(gettimeofday),
    SCMP_SYS(nanosleep),    SCMP_SYS(clock_nanosleep),
    SCMP_SYS(sched_yield),  SCMP_SYS(sched_getaffinity),
    SCMP_SYS(uname),        SCMP_SYS(sysinfo),
    SCMP_SYS(rt_sigaction), SCMP_SYS(rt_sigprocmask),
    SCMP_SYS(rt_sigreturn), SCMP_SYS(sigaltstack),
    SCMP_SYS(exit),         SCMP_SYS(exit_group),
    SCMP_SYS(getrlimit),
};

// Calls that only a compromised reader would make: they end it, and its end is reported.
constexpr int kFatal[] = {
    SCMP_SYS(execve),
    SCMP_SYS(execveat),
    SCMP_SYS(ptrace),
    SCMP_SYS(process_vm_readv),
    SCMP_SYS(process_vm_writev),
    SCMP_SYS(socket),
    SCMP_SYS(socketpair),
    SCMP_SYS(connect),
    SCMP_SYS(bind),
    SCMP_SYS(fork),
    SCMP_SYS(vfork),
};

bool addRules(void* filter) {
    int rc = 0;
    for (const int call : kAllowed) rc |= seccomp_rule_add(filter, SCMP_ACT_ALLOW, call, 0);
    for (const int call : kFatal) rc |= seccomp_rule_add(filter, SCMP_ACT_KILL_PROCESS, call, 0);
    // Opening only for reading: no access mode but O_RDONLY, nothing created or truncated.
    // (O_TMPFILE carries O_DIRECTORY, which reading a folder needs: only its own bit counts.)
    constexpr scmp_datum_t kWriting = O_ACCMODE | O_CREAT | O_TRUNC | (O_TMPFILE & ~O_DIRECTORY) | O_APPEND;
    rc |= seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(openat), 1,
                           SCMP_A2(SCMP_CMP_MASKED_EQ, kWriting, 0));
    rc |=
        seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(open), 1, SCMP_A1(SCMP_CMP_MASKED_EQ, kWriting, 0));
    // openat2 takes its flags in memory the filter cannot read: glibc falls back to openat.
    rc |= seccomp_rule_add(filter, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(openat2), 0);
    // Mappings for data, never for code: nothing new is made executable after start.
    rc |= seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(mmap), 1,
                           SCMP_A2(SCMP_CMP_MASKED_EQ, PROT_EXEC, 0));
    rc |= seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(mprotect), 1,
                           SCMP_A2(SCMP_CMP_MASKED_EQ, PROT_EXEC, 0));
    // The answer goes to standard output, a complaint to standard error; nowhere else.
    for (const int call : {SCMP_SYS(write), SCMP_SYS(writev)}) {
        rc |= seccomp_rule_add(filter, SCMP_ACT_ALLOW, call, 1, SCMP_A0(SCMP_CMP_EQ, STDOUT_FILENO));
        rc |= seccomp_rule_add(filter, SCMP_ACT_ALLOW, call, 1, SCMP_A0(SCMP_CMP_EQ, STDERR_FILENO));
    }
    // Limits may be read, not set (new_limit is the third argument).
    rc |= seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(prlimit64), 1, SCMP_A2(SCMP_CMP_EQ, 0));
    // abort() signals itself; no other process.
    const auto self = static_cast<scmp_datum_t>(::getpid());
    rc |= seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(tgkill), 1, SCMP_A0(SCMP_CMP_EQ, self));
    rc |= seccomp_rule_add(filter, SCMP_ACT_ALLOW, SCMP_SYS(kill), 1, SCMP_A0(SCMP_CMP_EQ, self));
    // No threads either: the questions are answered on one; glibc falls back from clone3.
    rc |= seccomp_rule_add(filter, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0);
    rc |= seccomp_rule_add(filter, SCMP_ACT_KILL_PROCESS, SCMP_SYS(clone), 0);
    return rc == 0;
}

std::string filterSystemCalls() {
    const Filter filter(seccomp_init(SCMP_ACT_ERRNO(EPERM)));
    if (!filter) return "seccomp_init failed";
    if (!addRules(filter.get())) return "a seccomp rule was refused";
    if (const int rc = seccomp_load(filter.get()); rc != 0) return failed("seccomp_load", -rc);
    return {};
}

}  // namespace

Confinement confineSelf() {
    Confinement confinement;
    confinement.problem = limitSelf();
    if (confinement.problem.empty()) confinement.problem = restrictFileSystem(confinement.landlock);
    if (confinement.problem.empty()) confinement.problem = filterSystemCalls();
    return confinement;
}

}  // namespace gitprobe
