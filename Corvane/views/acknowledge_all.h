#pragma once

#include <QSet>
#include <functional>
#include <vector>

#include "models/finding.h"

class QWidget;

namespace corvane {

class FindingStore;

/// Acknowledges every new finding but a critical alert the user has not seen. The new
/// critical alerts in `seen` (those shown in the panel, selected or opened) go with the
/// rest. When another critical alert is new, nothing is acknowledged yet: a question
/// (object name "acknowledgeAllQuestion", a child of `parent`, or a window of its own
/// without one) says so and offers to acknowledge only the others ("acknowledgeOthers")
/// or to cancel; `leftNew` then gets the critical alerts it left new. A critical alert
/// staged but not saved is never acknowledged, and a read error leaves every critical one
/// new. Main thread only.
void acknowledgeAllSeen(FindingStore& store, const QSet<PersistentIdentifier>& seen, QWidget* parent,
                        std::function<void(const std::vector<FindingRef>& leftNew)> leftNew = {});

}  // namespace corvane
