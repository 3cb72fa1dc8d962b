/*
 * Builds inotify read buffers by hand and checks how they are split into records. Each buffer is a
 * run of headers, each followed by as many name bytes as its length field says, so one wrong
 * length would shift all records after it. The tests cover names of several lengths, the overflow
 * marker and buffers that end in the middle of a record.
 */
#include "fswatch/linux/inotify_decoder.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>

#include <cstring>
#include <string>

namespace corvd::fswatch::linux_inotify {
namespace {

// Appends one record the way the kernel lays it out: header, then the name padded with NULs.
void append(std::string& buffer, int wd, std::uint32_t mask, std::uint32_t cookie, const std::string& name,
            std::size_t padTo = 16) {
    inotify_event header{};
    header.wd = wd;
    header.mask = mask;
    header.cookie = cookie;
    // Rounds up with room for at least one NUL: 10 characters take 16 bytes, 28 take 32, and 16
    // also take 32. A record without a name has length 0.
    header.len = name.empty() ? 0 : static_cast<std::uint32_t>((name.size() / padTo + 1) * padTo);
    buffer.append(reinterpret_cast<const char*>(&header), sizeof header);
    std::string padded = name;
    padded.resize(header.len, '\0');
    buffer += padded;
}

TEST(InotifyDecoderTest, DecodesRecordsInOrderWithPaddedNames) {
    std::string buffer;
    append(buffer, 1, IN_CREATE, 0, "pre-commit");
    append(buffer, 2, IN_MOVED_FROM | IN_ISDIR, 77, "a-rather-long-directory-name");
    append(buffer, 2, IN_DELETE_SELF, 0, "");
    const auto records = decodeInotifyBuffer(buffer.data(), buffer.size());
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].wd, 1);
    EXPECT_EQ(records[0].name, "pre-commit");
    EXPECT_EQ(records[1].mask, IN_MOVED_FROM | IN_ISDIR);
    EXPECT_EQ(records[1].cookie, 77u);
    EXPECT_EQ(records[1].name, "a-rather-long-directory-name");
    EXPECT_TRUE(records[2].name.empty());
}

TEST(InotifyDecoderTest, DecodesQueueOverflow) {
    std::string buffer;
    append(buffer, 3, IN_MODIFY, 0, "f");
    // An overflow belongs to no watch, so its descriptor is -1.
    append(buffer, -1, IN_Q_OVERFLOW, 0, "");
    const auto records = decodeInotifyBuffer(buffer.data(), buffer.size());
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].wd, -1);
    EXPECT_TRUE(records[1].mask & IN_Q_OVERFLOW);
}

TEST(InotifyDecoderTest, DropsTruncatedTrailingRecord) {
    std::string buffer;
    append(buffer, 1, IN_CREATE, 0, "whole");
    append(buffer, 1, IN_CREATE, 0, "cut-short");
    // Each record is 32 bytes, a 16-byte header and a 16-byte name. The cuts at 63, 44 and 35 fall
    // in the second name's padding, late in the second header and three bytes into it.
    for (std::size_t cut : {buffer.size() - 1, buffer.size() - 20, sizeof(inotify_event) + 16 + 3}) {
        const auto records = decodeInotifyBuffer(buffer.data(), cut);
        ASSERT_EQ(records.size(), 1u) << cut;
        EXPECT_EQ(records[0].name, "whole");
    }
    EXPECT_TRUE(decodeInotifyBuffer(buffer.data(), 0).empty());
}

}  // namespace
}  // namespace corvd::fswatch::linux_inotify
