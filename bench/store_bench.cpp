// store_bench [COUNT]: the store with COUNT findings (default 1,000,000) in a temp file.
//   - insert-and-save throughput in chunks of 1 and of 100
//   - time to open the container on the full store
//   - time of the findings panel's query (newest 100 by timestamp) and of a count

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>

#include "app/corvane_app.h"
#include "store/model_context.h"

using namespace corvane;
using Clock = std::chrono::steady_clock;

namespace {

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

FindingRef makeFinding(long i) {
    return std::make_shared<Finding>(QString("/home/dev/src/project%1/.git/hooks/pre-commit").arg(i % 1000),
                                     "Git hook modified", i % 3 ? "critical" : "warning", QStringList{"Create", "Edit"});
}

double insertRate(ModelContainer& container, long total, int chunk) {
    const auto start = Clock::now();
    for (long i = 0; i < total; i += chunk) {
        for (int k = 0; k < chunk; ++k) container.mainContext().insert(makeFinding(i + k));
        container.mainContext().save();
    }
    return static_cast<double>(total) / secondsSince(start);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const long count = argc > 1 ? std::atol(argv[1]) : 1'000'000;
    QTemporaryDir dir;
    const QString path = dir.path() + "/default.store";
    {
        auto container = makeModelContainerOrExit(path);
        std::printf("insert and save, chunks of 1:   %8.0f findings/s\n", insertRate(*container, 2000, 1));
        std::printf("insert and save, chunks of 100: %8.0f findings/s\n", insertRate(*container, 100000, 100));
        const long rest = count - 102000;
        for (long i = 0; i < rest; i += 10000) {
            for (int k = 0; k < 10000 && i + k < rest; ++k) container->mainContext().insert(makeFinding(i + k));
            container->mainContext().save();
        }
    }
    const auto openStart = Clock::now();
    auto container = makeModelContainerOrExit(path);
    std::printf("open container with %ld findings: %.1f ms\n", count, secondsSince(openStart) * 1000);
    const auto queryStart = Clock::now();
    auto newest = container->mainContext().fetch<Finding>({{}, QString("timestamp"), 100});
    std::printf("panel query (newest 100 by timestamp): %.2f ms, %zu rows\n", secondsSince(queryStart) * 1000,
                newest ? newest->size() : 0);
    const auto countStart = Clock::now();
    auto total = container->mainContext().fetchCount<Finding>();
    std::printf("count all findings: %.1f ms (%lld)\n", secondsSince(countStart) * 1000,
                static_cast<long long>(total.value_or(-1)));
    return 0;
}
