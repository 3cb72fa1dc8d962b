#pragma once

#include <QString>

namespace corvane {

/// The name of corvd's rule `rule` in the interface's language, for showing only: the
/// store, the findings log and `corvane findings` keep corvd's own name. A name this
/// version does not know is shown as it is. Any thread.
QString ruleDisplayName(const QString& rule);

}  // namespace corvane
