// Which file systems inotify cannot speak for, told by statfs's magic number.

#include "fswatch/file_system_kind.h"

#include <sys/vfs.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <thread>

namespace corvd::fswatch {

namespace {

struct Kind {
    std::uint32_t magic;
    const char* name;
};

// From <linux/magic.h> and the file systems' own headers; virtiofs and sshfs are FUSE.
constexpr Kind kNetworkKinds[] = {
    {0x6969, "NFS"},      {0x517B, "SMB"},        {0xFF534D42, "CIFS"},     {0xFE534D42, "SMB2"},
    {0x65735546, "FUSE"}, {0x01021997, "9P"},     {0x73757245, "Coda"},     {0x5346414F, "AFS"},
    {0x6B414653, "AFS"},  {0x00C36400, "Ceph"},   {0x564C, "NCP"},          {0x7461636F, "OCFS2"},
    {0x01161970, "GFS2"}, {0x0BD00BD0, "Lustre"}, {0x19830326, "OrangeFS"}, {0x47504653, "GPFS"},
};

}  // namespace

std::optional<std::string> networkFileSystemOf(const std::string& path) {
    // A hung server would hang statfs with it: asked on a thread of its own, left behind if
    // it does not answer.
    auto task = std::make_shared<std::packaged_task<std::optional<std::uint32_t>()>>([path] {
        struct statfs st {};
        if (::statfs(path.c_str(), &st) != 0) return std::optional<std::uint32_t>();
        return std::optional(static_cast<std::uint32_t>(st.f_type));
    });
    auto answer = task->get_future();
    std::thread([task] { (*task)(); }).detach();
    if (answer.wait_for(std::chrono::seconds(1)) != std::future_status::ready) return "unanswering";
    const auto magic = answer.get();
    if (!magic) return std::nullopt;  // gone or unreadable: whoever watches it says so
    for (const Kind& kind : kNetworkKinds) {
        if (kind.magic == *magic) return kind.name;
    }
    return std::nullopt;
}

}  // namespace corvd::fswatch
