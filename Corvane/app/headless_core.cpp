#include "app/headless_core.h"

#include <csignal>

#include "app/corvane_app.h"
#include "app/watcher_status.h"

namespace corvane {

HeadlessCore::HeadlessCore() {
    // A write to the pipe of a corvd that has ended must fail softly, not end us.
    std::signal(SIGPIPE, SIG_IGN);
    container_ = makeModelContainerOrExit({}, &damagedStore_, &restored_);
    container_->watchOtherWriters();
    WatcherStatus::shared().setModelContainer(container_.get());
    findingsLog_ =
        std::make_unique<FindingsLogger>(*container_, defaultFindingsLogPath(), findingsLogLimits());
}

HeadlessCore::~HeadlessCore() {
    // The log writes what it was handed before the store it reads goes.
    findingsLog_.reset();
    WatcherStatus::shared().setModelContainer(nullptr);
}

}  // namespace corvane
