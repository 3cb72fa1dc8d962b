#pragma once

#include <QString>
#include <QStringList>

namespace corvane {

class ModelContainer;

/// How many run tokens are vouched for at most: the newest ones.
constexpr int kMaxTrustedRuns = 32;

/// The run tokens of the corvd launches whose catch-up records Corvane vouches for, oldest
/// first, as saved (at most `kMaxTrustedRuns`). corvd distrusts a record stamped with any
/// other token: one written by a corvd run by hand, or by one that was stopped or killed.
/// Kept in the store's metadata, one row per token, so a store set aside and made anew
/// starts with none. Empty when the store cannot be read. Main thread only.
QStringList trustedRuns(const ModelContainer& container);

/// Stages vouching for `token`, as the newest, and forgetting the oldest beyond the cap.
void trustRun(ModelContainer& container, const QString& token);

/// Stages no longer vouching for `token`.
void distrustRun(ModelContainer& container, const QString& token);

}  // namespace corvane
