/*
 * Checks how a change event becomes readable text. A mask of type bits unfolds into a list of
 * codes in a fixed order, each code has a name, and a path is quoted so that it stays on one line;
 * describe puts these together.
 */
#include "fswatch/change_event.h"

#include <gtest/gtest.h>

namespace corvd::fswatch {
namespace {

TEST(ChangeEventTest, OrdersTypesCreateDeleteRenameEditChmod) {
    const EventMask all = bitOf(EventType::Chmod) | bitOf(EventType::Edit) | bitOf(EventType::Rename) |
                          bitOf(EventType::Delete) | bitOf(EventType::Create);
    // The order is not that of the codes: Rename (4) comes before Edit (3).
    EXPECT_EQ(orderedTypes(all), (std::vector<std::uint32_t>{1, 2, 4, 3, 5}));
    EXPECT_EQ(orderedTypes(bitOf(EventType::Edit) | bitOf(EventType::Create)),
              (std::vector<std::uint32_t>{1, 3}));
    EXPECT_EQ(orderedTypes(bitOf(EventType::Chmod)), (std::vector<std::uint32_t>{5}));
}

TEST(ChangeEventTest, NamesEveryCode) {
    // Codes outside 1 to 5 still get a name, up to the largest 32-bit value.
    const std::vector<std::pair<std::uint32_t, std::string>> cases = {
        {0, "Unknown"}, {1, "Create"}, {2, "Delete"},  {3, "Edit"},
        {4, "Rename"},  {5, "Chmod"},  {6, "Invalid"}, {4294967295u, "Invalid"}};
    for (const auto& [code, name] : cases) EXPECT_EQ(eventTypeName(code), name) << code;
}

TEST(ChangeEventTest, QuotesNamesOntoOneLine) {
    // Valid UTF-8 such as C3 A9 passes through unchanged, while a stray FF or a C3 with nothing
    // after it is written as \x and two digits. The explicit length keeps the zero byte and the x
    // behind it.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/a/b", R"("/a/b")"},
        {"say \"hi\"", R"("say \"hi\"")"},
        {"back\\slash", R"("back\\slash")"},
        {"line\nfeed\ttab", R"("line\nfeed\ttab")"},
        {std::string("nul\0x", 5), R"("nul\x00x")"},
        {"caf\xC3\xA9", "\"caf\xC3\xA9\""},
        {"bad\xFF\xC3", R"("bad\xff\xc3")"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(quote(input), expected);
}

TEST(ChangeEventTest, DescribesEventWithPathAndTypes) {
    ChangeEvent event{"/r/.git/hooks/pre-commit", {1, 3}, {}};
    EXPECT_EQ(describe(event), R"("/r/.git/hooks/pre-commit" [Create Edit])");
}

}  // namespace
}  // namespace corvd::fswatch
