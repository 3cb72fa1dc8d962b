#pragma once

#include <QString>
#include <memory>

#include "app/findings_logger.h"
#include "store/model_container.h"

namespace corvane {

/// What Corvane runs with or without a window: the store (made anew if damaged, see
/// `makeModelContainerOrExit`), the folders other writers add or remove followed at once,
/// every stored finding sent to the findings log, and the watcher's status pointed at the
/// store. The tray application and `corvane run` start it alike. Main thread only.
class HeadlessCore {
  public:
    /// Opens the store at the XDG data location; ends the process when it cannot be made.
    HeadlessCore();
    ~HeadlessCore();
    HeadlessCore(const HeadlessCore&) = delete;
    HeadlessCore& operator=(const HeadlessCore&) = delete;

    ModelContainer& container() { return *container_; }
    /// Where a damaged store was set aside, or empty.
    const QString& damagedStore() const { return damagedStore_; }
    /// Watched folders brought back into a store made anew; -1 when none were lost.
    qsizetype restored() const { return restored_; }

  private:
    QString damagedStore_;
    qsizetype restored_ = -1;
    std::unique_ptr<ModelContainer> container_;
    std::unique_ptr<FindingsLogger> findingsLog_;
};

}  // namespace corvane
