// store_bench [COUNT]: the store with COUNT findings (default 1,000,000) in a temp file.
//   - insert-and-save throughput in chunks of 1 and of 100
//   - time to open the container on the full store
//   - time of the findings panel's queries (newest 100, new alerts) and of a count
//   - the history's searches: the first page (200) for a text found often, rarely and
//     never, for a folder and for a rule, and the count that goes with each
//   - acknowledging every finding

#include <QCoreApplication>
#include <QDir>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>

#include "app/corvane_app.h"
#include "store/finding_store.h"
#include "store/model_container.h"

using namespace corvane;
using Clock = std::chrono::steady_clock;

namespace {

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

const char* const kRules[] = {"Git hook modified", "VSCode tasks config modified", "npm lockfile modified",
                              "Claude Code instructions modified", "GitHub Actions workflow modified"};

// Everything about a finding except its creation time follows from its number, so the searches in
// main have predictable hits. Number 77777 is critical (77777 % 3 = 2), acknowledged, in project27
// and pkg594, under the third rule.
FindingRef makeFinding(long i) {
    auto f = std::make_shared<Finding>(
        QString("/home/dev/src/project%1/pkg%2/.git/hooks/pre-commit-%3").arg(i % 50).arg(i % 977).arg(i),
        kRules[i % 5], i % 3 ? "critical" : "warning", QStringList{"Create", "Edit"});
    // With numbers on the thousand, severity still varies: 1000 is a new critical finding, 3000 a
    // new warning.
    f->setAcknowledged(i % 1000 != 0);  // one in a thousand is new
    return f;
}

double ms(Clock::time_point start) {
    return secondsSince(start) * 1000;
}

// `chunk` has to divide `total`, or the last round adds findings past it that the rate doesn't
// count. Numbering starts at 0 on each call, so a second call stores the same paths again.
// Building the findings is part of the measured time.
double insertRate(ModelContainer& container, long total, int chunk) {
    const auto start = Clock::now();
    for (long i = 0; i < total; i += chunk) {
        for (int k = 0; k < chunk; ++k) container.findings().add(makeFinding(i + k));
        container.save();
    }
    return static_cast<double>(total) / secondsSince(start);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const long count = argc > 1 ? std::atol(argv[1]) : 1'000'000;
    // Declared before the containers, so it is destroyed after them and the store is closed before
    // its directory is removed.
    QTemporaryDir dir;
    const QString path = dir.path() + "/default.store";
    {
        auto container = makeModelContainerOrExit(path);
        std::printf("insert and save, chunks of 1:   %8.0f findings/s\n", insertRate(*container, 2000, 1));
        std::printf("insert and save, chunks of 100: %8.0f findings/s\n",
                    insertRate(*container, 100000, 100));
        // The two runs above stored 2,000 + 100,000 findings. By default 898,000 remain, written
        // in 90 saves, the last one of 8,000.
        const long rest = count - 102000;
        for (long i = 0; i < rest; i += 10000) {
            for (int k = 0; k < 10000 && i + k < rest; ++k)
                container->findings().add(makeFinding(102000 + i + k));
            container->save();
        }
    }
    // The filling container went out of scope above, so this times a fresh open of the full file.
    const auto openStart = Clock::now();
    auto container = makeModelContainerOrExit(path);
    std::printf("open container with %ld findings: %.1f ms\n", count, secondsSince(openStart) * 1000);
    FindingStore& store = container->findings();
    auto start = Clock::now();
    auto newest = store.newest(100);
    std::printf("panel query (newest 100): %.2f ms, %zu rows\n", ms(start), newest ? newest->size() : 0);
    start = Clock::now();
    auto fresh = store.newAlerts(500);
    std::printf("panel query (new alerts, first 500): %.2f ms, %zu rows\n", ms(start),
                fresh ? fresh->size() : 0);
    start = Clock::now();
    const auto attention = store.attention();
    std::printf("tray query (new alerts count, worst): %.2f ms (%lld)\n", ms(start),
                static_cast<long long>(attention.newAlerts));
    // Nothing is written between the two calls, so a difference in time comes from what the first
    // one left warm.
    start = Clock::now();
    store.attention();
    std::printf("tray query again: %.2f ms\n", ms(start));
    {
        // EXPLAIN QUERY PLAN describes the steps without running the query; column 3 holds the
        // readable text. The SQL is a literal here and doesn't follow changes in the store. The
        // unary plus in `+id` keeps SQLite from using an index for that term.
        QSqlQuery plan(container->database());
        plan.exec(
            "EXPLAIN QUERY PLAN SELECT (SELECT COUNT(*) FROM (SELECT 1 FROM Finding WHERE acknowledged = 0 "
            "AND severity IN ('critical', 'high') AND +id > 0 LIMIT 10000))");
        while (plan.next()) std::printf("  %s\n", qPrintable(plan.value(3).toString()));
    }
    start = Clock::now();
    auto total = store.count();
    std::printf("count all findings: %.1f ms (%lld)\n", ms(start),
                static_cast<long long>(total.value_or(-1)));

    struct Search {
        const char* what;
        FindingFilter filter;
    };
    FindingFilter often, rarely, never, folder, rule, combined;
    // As a substring this fits project1 and project10 to project19, 11 of the 50 projects.
    often.text = "project1";
    // Among a million findings this text is in 77777 and in 777770 to 777779, 11 paths.
    rarely.text = "pre-commit-77777";
    never.text = "no-such-text";
    folder.folder = "/home/dev/src/project7";
    // Must equal an entry of kRules. Numbers with i % 5 == 2 carry it, one in five, and every
    // project7 finding is among them.
    rule.rule = "npm lockfile modified";
    combined.text = "pkg12";
    combined.severities = {"critical"};
    combined.state = FindingFilter::State::Acknowledged;
    const Search searches[] = {{"text found often", often}, {"text found rarely", rarely},
                               {"text never found", never}, {"one watched folder", folder},
                               {"one rule", rule},          {"text, severity and state", combined}};
    for (const Search& search : searches) {
        start = Clock::now();
        auto page = store.search(search.filter, 200);
        // Taken before `start` is reset for the count.
        const double first = ms(start);
        start = Clock::now();
        auto matches = store.count(search.filter);
        std::printf("history search, %-26s first page %7.1f ms (%zu rows), count %7.1f ms (%lld)\n",
                    search.what, first, page ? page->size() : 0, ms(start),
                    static_cast<long long>(matches.value_or(-1)));
    }
    // Runs last because it changes the acknowledged state that the queries above depend on.
    start = Clock::now();
    store.acknowledgeAll();
    container->save();
    std::printf("acknowledge all: %.1f ms\n", ms(start));
    return 0;
}
