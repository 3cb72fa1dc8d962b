#pragma once

#include "models/severity.h"
#include "platform/findings_log.h"

namespace corvane {

/// The journal's message identifier of a finding, the same for every finding, so that
/// `journalctl MESSAGE_ID=…` and the journal's forwarders can pick findings out.
inline constexpr char kFindingMessageId[] = "6c3b1f0a9e2d4f57b8a4c21d7e90f3a6";

/// The journal's priority for `severity`: 2 (critical), 3 (high), 4 (warning), else 5.
int journalPriority(Severity severity);

/// The entry's readable `MESSAGE`: "<severity>: <rule>: <path>" and the event in
/// parentheses, with every character that hides or rearranges what a terminal shows
/// written as "⟨U+XXXX⟩" (see `visibleText`). Any thread.
QString journalMessage(const LoggedFinding& finding);

/// Sends `finding` to the systemd journal as one structured entry: `SYSLOG_IDENTIFIER`
/// "corvane", `MESSAGE_ID` `kFindingMessageId`, `PRIORITY`, `journalMessage`, and, exactly
/// as they are, `CORVANE_PATH`, `CORVANE_RULE`, `CORVANE_SEVERITY`, `CORVANE_TYPES` (comma-separated)
/// and `CORVANE_FOLDER`. False when no journal takes it (none runs): nothing else happens.
/// Any thread.
bool sendToJournal(const LoggedFinding& finding);

}  // namespace corvane
