#include "protocol/finding_gate.h"

#include <gtest/gtest.h>

namespace corvd {
namespace {

using namespace std::chrono_literals;

std::optional<finding> outcome(const std::string& rule, severity level) {
    return finding{"/p", {"Edit"}, rule, level};
}

struct GateCase {
    std::string name;
    std::optional<finding> first;     // the outcome of the path's first event
    std::optional<finding> trailing;  // the outcome of its second look
    bool written;                     // whether the second look becomes a line
};

TEST(FindingGateTest, SecondLookIsWrittenOnlyWhenItSaysMore) {
    const std::vector<GateCase> cases = {
        {"nothing then a finding", std::nullopt, outcome("A", severity::warning), true},
        {"same rule and severity", outcome("A", severity::high), outcome("A", severity::high), false},
        {"graver severity", outcome("A", severity::high), outcome("A", severity::critical), true},
        {"milder severity", outcome("A", severity::critical), outcome("A", severity::high), false},
        {"another rule", outcome("A", severity::high), outcome("B", severity::warning), true},
        {"finding then nothing", outcome("A", severity::high), std::nullopt, false},
    };
    for (const auto& c : cases) {
        FindingGate gate(1s);
        const auto start = FindingGate::Time(10s);
        EXPECT_EQ(gate.admit("/p", false, c.first, start), c.first.has_value()) << c.name;
        EXPECT_EQ(gate.admit("/p", true, c.trailing, start + 200ms), c.written) << c.name;
    }
}

TEST(FindingGateTest, FirstEventsAreAlwaysWrittenAndOldOutcomesForgotten) {
    FindingGate gate(1s);
    const auto start = FindingGate::Time(10s);
    EXPECT_TRUE(gate.admit("/p", false, outcome("A", severity::high), start));
    EXPECT_TRUE(gate.admit("/p", false, outcome("A", severity::high), start + 300ms));
    // Long after: a second look stands alone.
    EXPECT_TRUE(gate.admit("/p", true, outcome("A", severity::high), start + 5s));
    // Each path is judged by its own outcome.
    EXPECT_TRUE(gate.admit("/q", true, outcome("A", severity::high), start + 5s));
}

}  // namespace
}  // namespace corvd
