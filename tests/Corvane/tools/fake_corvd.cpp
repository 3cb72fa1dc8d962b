// fake_corvd: stands in for corvd in the application's tests.
//   - appends everything it reads on stdin to the file $FAKE_CORVD_STDIN;
//   - appends a line "<CORVANE_RUN_TOKEN>|<CORVANE_TRUSTED_RUNS>|<how many CORVANE_ variables>"
//     to the file $FAKE_CORVD_ENV at start ("(unset)" for a variable it does not have);
//   - obeys lines from the FIFO $FAKE_CORVD_CONTROL: "out <hex>" writes those bytes to
//     stdout in one write, "err <hex>" to stderr, "exit <status>" exits, "signal <n>"
//     raises that signal;
//   - exits 0 at end of stdin, like corvd.

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

extern char** environ;

namespace {

std::string fromHex(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

void obey(const std::string& command) {
    if (command.rfind("out ", 0) == 0) {
        const std::string bytes = fromHex(command.substr(4));
        [[maybe_unused]] ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
    } else if (command.rfind("err ", 0) == 0) {
        const std::string bytes = fromHex(command.substr(4));
        [[maybe_unused]] ssize_t n = ::write(STDERR_FILENO, bytes.data(), bytes.size());
    } else if (command.rfind("signal ", 0) == 0) {
        ::raise(std::atoi(command.c_str() + 7));
    } else if (command.rfind("exit ", 0) == 0) {
        ::_exit(std::atoi(command.c_str() + 5));
    }
}

void recordEnvironment(const char* path) {
    int count = 0;
    for (char** entry = environ; *entry; ++entry) count += std::strncmp(*entry, "CORVANE_", 8) == 0;
    const auto value = [](const char* name) {
        const char* v = std::getenv(name);
        return std::string(v ? v : "(unset)");
    };
    const std::string line =
        value("CORVANE_RUN_TOKEN") + "|" + value("CORVANE_TRUSTED_RUNS") + "|" + std::to_string(count) + "\n";
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    [[maybe_unused]] ssize_t n = ::write(fd, line.data(), line.size());
    ::close(fd);
}

}  // namespace

int main() {
    if (const char* envRecord = std::getenv("FAKE_CORVD_ENV")) recordEnvironment(envRecord);
    const char* record = std::getenv("FAKE_CORVD_STDIN");
    const char* controlPath = std::getenv("FAKE_CORVD_CONTROL");
    const int log = record ? ::open(record, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644) : -1;
    // Opened read-write so that the FIFO never reports end of file between test commands.
    const int control = controlPath ? ::open(controlPath, O_RDWR | O_CLOEXEC) : -1;
    std::string pending;
    for (;;) {
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {control, POLLIN, 0}};
        if (::poll(fds, control >= 0 ? 2 : 1, -1) < 0) continue;
        char buffer[4096];
        if (fds[0].revents & (POLLIN | POLLHUP)) {
            const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (n <= 0) return 0;
            if (log >= 0) [[maybe_unused]]
                ssize_t w = ::write(log, buffer, static_cast<std::size_t>(n));
        }
        if (control >= 0 && (fds[1].revents & POLLIN)) {
            const ssize_t n = ::read(control, buffer, sizeof buffer);
            if (n > 0) pending.append(buffer, static_cast<std::size_t>(n));
            for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
                obey(pending.substr(0, end));
                pending.erase(0, end + 1);
            }
        }
    }
}
