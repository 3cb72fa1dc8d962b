<?xml version='1.0' encoding='utf-8'?>
<TS version="2.1" language="de">
<context>
    <name>AcknowledgeAll</name>
    <message>
        <source>A critical alert has not been shown yet. It stays new until you have looked at it.</source>
        <translation>Ein kritischer Alarm wurde noch nicht angezeigt. Er bleibt neu, bis Sie ihn angesehen haben.</translation>
    </message>
    <message>
        <source>%1 critical alerts have not been shown yet. They stay new until you have looked at them.</source>
        <translation>%1 kritische Alarme wurden noch nicht angezeigt. Sie bleiben neu, bis Sie sie angesehen haben.</translation>
    </message>
    <message>
        <source>Acknowledge All</source>
        <translation>Alle bestätigen</translation>
    </message>
    <message>
        <source>Acknowledge the high one</source>
        <translation>Den hohen Alarm bestätigen</translation>
    </message>
    <message>
        <source>Acknowledge the %1 high ones</source>
        <translation>Die %1 hohen Alarme bestätigen</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>Corvane started a new store</source>
        <translation>Corvane hat einen neuen Speicher angelegt</translation>
    </message>
    <message>
        <source>This file no longer exists.</source>
        <translation>Diese Datei gibt es nicht mehr.</translation>
    </message>
    <message>
        <source>This is not a regular file, so it is not read.</source>
        <translation>Dies ist keine gewöhnliche Datei; sie wird nicht gelesen.</translation>
    </message>
    <message>
        <source>Could not read this file: %1.</source>
        <translation>Diese Datei konnte nicht gelesen werden: %1.</translation>
    </message>
    <message>
        <source>This file is not UTF-8 text, so it is not shown.</source>
        <translation>Diese Datei ist kein UTF-8-Text und wird nicht angezeigt.</translation>
    </message>
    <message>
        <source>New file, not tracked by git</source>
        <translation>Neue Datei, von git nicht verfolgt</translation>
    </message>
    <message>
        <source>Deleted; last committed version shown</source>
        <translation>Gelöscht; die zuletzt eingecheckte Fassung wird gezeigt</translation>
    </message>
    <message>
        <source>git ignores this file, so it has no diff.</source>
        <translation>git ignoriert diese Datei, daher gibt es keinen Diff.</translation>
    </message>
    <message>
        <source>Could not compare with git: %1</source>
        <translation>Vergleich mit git nicht möglich: %1</translation>
    </message>
    <message>
        <source>This file is outside its repository's work tree, so no diff is shown.</source>
        <translation>Diese Datei liegt außerhalb des Arbeitsverzeichnisses ihres Repositorys; es wird kein Diff gezeigt.</translation>
    </message>
    <message>
        <source>This file is inside a git directory, which git does not track.</source>
        <translation>Diese Datei liegt in einem git-Verzeichnis, das git nicht verfolgt.</translation>
    </message>
    <message>
        <source>git's diff of this file is not UTF-8 text, so it is not shown.</source>
        <translation>Der Diff dieser Datei ist kein UTF-8-Text und wird nicht angezeigt.</translation>
    </message>
    <message>
        <source>No text editor is set for plain text on this desktop.</source>
        <translation>Auf diesem Desktop ist kein Texteditor für einfachen Text eingestellt.</translation>
    </message>
    <message>
        <source>Corvane is already running without a window (corvane run, process %1). Stop it first to use the tray: systemctl --user stop corvane</source>
        <translation>Corvane läuft bereits ohne Fenster (corvane run, Prozess %1). Beenden Sie es zuerst, um die Leiste zu nutzen: systemctl --user stop corvane</translation>
    </message>
    <message>
        <source>Corvane is already running</source>
        <translation>Corvane läuft bereits</translation>
    </message>
    <message>
        <source>a symbolic link</source>
        <translation>ein symbolischer Link</translation>
    </message>
    <message>
        <source>a FIFO</source>
        <translation>ein FIFO</translation>
    </message>
    <message>
        <source>a folder</source>
        <translation>ein Ordner</translation>
    </message>
    <message>
        <source>a socket</source>
        <translation>ein Socket</translation>
    </message>
    <message>
        <source>a device</source>
        <translation>ein Gerät</translation>
    </message>
    <message>
        <source>a file of user %1</source>
        <translation>eine Datei des Benutzers %1</translation>
    </message>
    <message>
        <source>not a file</source>
        <translation>keine Datei</translation>
    </message>
    <message>
        <source>No watched folder could be restored: add them again.</source>
        <translation>Kein überwachter Ordner konnte wiederhergestellt werden: Fügen Sie sie erneut hinzu.</translation>
    </message>
    <message>
        <source>Watched folders restored: %1. Watching goes on.</source>
        <translation>Wiederhergestellte überwachte Ordner: %1. Die Überwachung läuft weiter.</translation>
    </message>
    <message>
        <source>The old one was damaged and is kept as %1.</source>
        <translation>Der alte war beschädigt und liegt jetzt unter %1.</translation>
    </message>
    <message>
        <source>%1 is %2 and could not be set aside (%3); Corvane goes on without it.</source>
        <translation>%1 ist %2 und konnte nicht beiseitegelegt werden (%3); Corvane macht ohne es weiter.</translation>
    </message>
    <message>
        <source>%1 was %2; it is kept as %3.</source>
        <translation>%1 war %2; es liegt jetzt unter %3.</translation>
    </message>
    <message>
        <source>Corvane set aside what was not its own</source>
        <translation>Corvane hat beiseitegelegt, was nicht seins war</translation>
    </message>
    <message>
        <source>The old one was missing.</source>
        <translation>Der alte fehlte.</translation>
    </message>
    <message>
        <source>Only the first 64 MiB of this file (%1) are shown.</source>
        <translation>Von dieser Datei (%1) werden nur die ersten 64 MiB gezeigt.</translation>
    </message>
    <message>
        <source>Binary file, %1, not shown</source>
        <translation>Binärdatei, %1, nicht angezeigt</translation>
    </message>
    <message>
        <source>This file is too large to compare with git (%1).</source>
        <translation>Diese Datei ist zu groß für einen Vergleich mit git (%1).</translation>
    </message>
</context>
<context>
    <name>corvane::AppDelegate</name>
    <message>
        <source>Corvane protection stopped</source>
        <translation>Corvane-Schutz angehalten</translation>
    </message>
    <message>
        <source>Corvane protection is back</source>
        <translation>Corvane-Schutz läuft wieder</translation>
    </message>
    <message>
        <source>corvd is watching again; changes made while it was stopped are reported now.</source>
        <translation>corvd überwacht wieder; Änderungen aus der Zeit des Stillstands werden jetzt gemeldet.</translation>
    </message>
    <message>
        <source>1 more finding in %1</source>
        <translation>1 weiterer Befund in %1</translation>
    </message>
    <message>
        <source>%1 more findings in %2</source>
        <translation>%1 weitere Befunde in %2</translation>
    </message>
    <message>
        <source>, %1 critical</source>
        <translation>, %1 kritisch</translation>
    </message>
    <message>
        <source>Open Corvane to see them all.</source>
        <translation>Öffnen Sie Corvane, um alle zu sehen.</translation>
    </message>
    <message>
        <source>Watched Directories</source>
        <translation>Überwachte Ordner</translation>
    </message>
    <message>
        <source>Findings History</source>
        <translation>Befundverlauf</translation>
    </message>
    <message>
        <source>Corvane needs your attention</source>
        <translation>Corvane braucht Ihre Aufmerksamkeit</translation>
    </message>
    <message>
        <source>1 more alert from corvd; see the journal.</source>
        <translation>1 weitere Meldung von corvd; siehe das Journal.</translation>
    </message>
    <message>
        <source>%1 more alerts from corvd; see the journal.</source>
        <translation>%1 weitere Meldungen von corvd; siehe das Journal.</translation>
    </message>
    <message>
        <source>Critical</source>
        <translation>Kritisch</translation>
    </message>
    <message>
        <source>High</source>
        <translation>Hoch</translation>
    </message>
</context>
<context>
    <name>corvane::DaemonRunner</name>
    <message>
        <source>corvd could not be started (%1)</source>
        <translation>corvd konnte nicht gestartet werden (%1)</translation>
    </message>
    <message>
        <source>The record of what was in %1 when Corvane last watched it is missing; anything planted there while Corvane was not running may go unreported</source>
        <translation>Die Aufzeichnung dessen, was in %1 lag, als Corvane den Ordner zuletzt überwachte, fehlt; was dort abgelegt wurde, während Corvane nicht lief, wird womöglich nicht gemeldet</translation>
    </message>
    <message>
        <source>corvd ended by signal %1 (%2)</source>
        <translation>corvd wurde durch Signal %1 beendet (%2)</translation>
    </message>
    <message>
        <source>corvd exited with status %1: %2</source>
        <translation>corvd wurde mit Status %1 beendet: %2</translation>
    </message>
    <message>
        <source>corvd exited with status %1</source>
        <translation>corvd wurde mit Status %1 beendet</translation>
    </message>
</context>
<context>
    <name>corvane::DiffView</name>
    <message>
        <source>No git changes detected</source>
        <translation>Keine git-Änderungen gefunden</translation>
    </message>
</context>
<context>
    <name>corvane::DirectoryView</name>
    <message>
        <source>Allow notifications</source>
        <translation>Benachrichtigungen erlauben</translation>
    </message>
    <message>
        <source>Notifications are on.</source>
        <translation>Benachrichtigungen sind an.</translation>
    </message>
    <message>
        <source>No notification server answers: findings still appear in the panel.</source>
        <translation>Kein Benachrichtigungsdienst antwortet: Befunde erscheinen weiter im Fenster.</translation>
    </message>
    <message>
        <source>Watched Directories</source>
        <translation>Überwachte Ordner</translation>
    </message>
    <message>
        <source>Add a directory</source>
        <translation>Ordner hinzufügen</translation>
    </message>
    <message>
        <source>Directory removed</source>
        <translation>Ordner entfernt</translation>
    </message>
    <message>
        <source>Undo</source>
        <translation>Rückgängig</translation>
    </message>
    <message>
        <source>Add a directory to start monitoring
for malicious file changes</source>
        <translation>Fügen Sie einen Ordner hinzu, um ihn auf
bösartige Dateiänderungen zu überwachen</translation>
    </message>
    <message>
        <source>Stop watching this directory</source>
        <translation>Diesen Ordner nicht mehr überwachen</translation>
    </message>
    <message>
        <source>Stop watching %1</source>
        <translation>%1 nicht mehr überwachen</translation>
    </message>
    <message>
        <source>Choose a Folder to Watch</source>
        <translation>Zu überwachenden Ordner wählen</translation>
    </message>
    <message>
        <source>Watched directories</source>
        <translation>Überwachte Ordner</translation>
    </message>
    <message>
        <source>Still no notification server answers: findings still appear in the panel.</source>
        <translation>Noch immer antwortet kein Benachrichtigungsdienst: Befunde erscheinen weiter im Fenster.</translation>
    </message>
</context>
<context>
    <name>corvane::FileViewerView</name>
    <message>
        <source>Show</source>
        <translation>Anzeigen</translation>
    </message>
    <message>
        <source>Open in default editor</source>
        <translation>Im Standardeditor öffnen</translation>
    </message>
    <message>
        <source>This file's name could not be shown exactly; it is not opened.</source>
        <translation>Der Name dieser Datei ließ sich nicht genau darstellen; sie wird nicht geöffnet.</translation>
    </message>
    <message>
        <source>Show in Folder</source>
        <translation>Im Ordner zeigen</translation>
    </message>
    <message>
        <source>Copy Path</source>
        <translation>Pfad kopieren</translation>
    </message>
    <message>
        <source>Find</source>
        <translation>Suchen</translation>
    </message>
    <message>
        <source>Loading…</source>
        <translation>Wird geladen …</translation>
    </message>
    <message>
        <source>Not found</source>
        <translation>Nicht gefunden</translation>
    </message>
    <message>
        <source>This file's name held bytes that are not text, so it could not be shown exactly; the file is not opened.</source>
        <translation>Der Name dieser Datei enthielt Bytes, die kein Text sind, und ließ sich nicht genau darstellen; die Datei wird nicht geöffnet.</translation>
    </message>
    <message>
        <source>Loading the rest of this file…</source>
        <translation>Der Rest dieser Datei wird geladen …</translation>
    </message>
    <message>
        <source>Diff</source>
        <translation>Änderungen</translation>
    </message>
    <message>
        <source>File</source>
        <translation>Datei</translation>
    </message>
</context>
<context>
    <name>corvane::FindingDelegate</name>
    <message>
        <source>⛔CRITICAL:</source>
        <translation>⛔KRITISCH:</translation>
    </message>
    <message>
        <source>❗</source>
        <translation>❗</translation>
    </message>
    <message>
        <source>⚠️</source>
        <translation>⚠️</translation>
    </message>
    <message>
        <source>Acknowledge</source>
        <translation>Bestätigen</translation>
    </message>
</context>
<context>
    <name>corvane::FindingListModel</name>
    <message>
        <source>new</source>
        <translation>neu</translation>
    </message>
    <message>
        <source>Critical</source>
        <translation>Kritisch</translation>
    </message>
    <message>
        <source>High</source>
        <translation>Hoch</translation>
    </message>
    <message>
        <source>Warning</source>
        <translation>Warnung</translation>
    </message>
</context>
<context>
    <name>corvane::FindingsView</name>
    <message>
        <source>Findings cleared</source>
        <translation>Befunde gelöscht</translation>
    </message>
    <message>
        <source>Undo</source>
        <translation>Rückgängig</translation>
    </message>
    <message>
        <source>Findings</source>
        <translation>Befunde</translation>
    </message>
    <message>
        <source>Clear all findings</source>
        <translation>Alle Befunde löschen</translation>
    </message>
    <message>
        <source>Watched directories</source>
        <translation>Überwachte Ordner</translation>
    </message>
    <message>
        <source>Quit Corvane</source>
        <translation>Corvane beenden</translation>
    </message>
    <message>
        <source>Acknowledge All</source>
        <translation>Alle bestätigen</translation>
    </message>
    <message>
        <source>History</source>
        <translation>Verlauf</translation>
    </message>
    <message>
        <source>Watcher running</source>
        <translation>Überwachung läuft</translation>
    </message>
    <message>
        <source>Watcher stopped</source>
        <translation>Überwachung angehalten</translation>
    </message>
    <message>
        <source>Hide warnings</source>
        <translation>Warnungen ausblenden</translation>
    </message>
    <message>
        <source>Show warnings</source>
        <translation>Warnungen einblenden</translation>
    </message>
    <message>
        <source>1 finding</source>
        <translation>1 Befund</translation>
    </message>
    <message>
        <source>%1 findings</source>
        <translation>%1 Befunde</translation>
    </message>
    <message>
        <source>No warnings</source>
        <translation>Keine Warnungen</translation>
    </message>
    <message>
        <source>No findings (warnings hidden)</source>
        <translation>Keine Befunde (Warnungen ausgeblendet)</translation>
    </message>
    <message>
        <source>No findings yet</source>
        <translation>Noch keine Befunde</translation>
    </message>
    <message>
        <source>Open</source>
        <translation>Öffnen</translation>
    </message>
    <message>
        <source>Acknowledge</source>
        <translation>Bestätigen</translation>
    </message>
    <message>
        <source>Copy Path</source>
        <translation>Pfad kopieren</translation>
    </message>
    <message>
        <source>Show in Folder</source>
        <translation>Im Ordner zeigen</translation>
    </message>
</context>
<context>
    <name>corvane::FreedesktopNotifications</name>
    <message>
        <source>Open</source>
        <translation>Öffnen</translation>
    </message>
</context>
<context>
    <name>corvane::HistoryView</name>
    <message>
        <source>Any event</source>
        <translation>Jedes Ereignis</translation>
    </message>
    <message>
        <source>Created</source>
        <translation>Angelegt</translation>
    </message>
    <message>
        <source>Edited</source>
        <translation>Bearbeitet</translation>
    </message>
    <message>
        <source>Renamed</source>
        <translation>Umbenannt</translation>
    </message>
    <message>
        <source>Deleted</source>
        <translation>Gelöscht</translation>
    </message>
    <message>
        <source>Owner changed</source>
        <translation>Eigentümer geändert</translation>
    </message>
    <message>
        <source>Any time</source>
        <translation>Jederzeit</translation>
    </message>
    <message>
        <source>Last hour</source>
        <translation>Letzte Stunde</translation>
    </message>
    <message>
        <source>Last 24 hours</source>
        <translation>Letzte 24 Stunden</translation>
    </message>
    <message>
        <source>Last 7 days</source>
        <translation>Letzte 7 Tage</translation>
    </message>
    <message>
        <source>Last 30 days</source>
        <translation>Letzte 30 Tage</translation>
    </message>
    <message>
        <source>Open</source>
        <translation>Öffnen</translation>
    </message>
    <message>
        <source>Acknowledge</source>
        <translation>Bestätigen</translation>
    </message>
    <message>
        <source>Copy Path</source>
        <translation>Pfad kopieren</translation>
    </message>
    <message>
        <source>Show in Folder</source>
        <translation>Im Ordner zeigen</translation>
    </message>
    <message>
        <source>Export…</source>
        <translation>Exportieren …</translation>
    </message>
    <message>
        <source>Search paths and rules</source>
        <translation>Pfade und Regeln durchsuchen</translation>
    </message>
    <message>
        <source>Severity</source>
        <translation>Schweregrad</translation>
    </message>
    <message>
        <source>All severities</source>
        <translation>Alle Schweregrade</translation>
    </message>
    <message>
        <source>Critical</source>
        <translation>Kritisch</translation>
    </message>
    <message>
        <source>High</source>
        <translation>Hoch</translation>
    </message>
    <message>
        <source>Warning</source>
        <translation>Warnung</translation>
    </message>
    <message>
        <source>Watched folder</source>
        <translation>Überwachter Ordner</translation>
    </message>
    <message>
        <source>Rule</source>
        <translation>Regel</translation>
    </message>
    <message>
        <source>Event</source>
        <translation>Ereignis</translation>
    </message>
    <message>
        <source>New or acknowledged</source>
        <translation>Neu oder bestätigt</translation>
    </message>
    <message>
        <source>New and acknowledged</source>
        <translation>Neu und bestätigt</translation>
    </message>
    <message>
        <source>New</source>
        <translation>Neu</translation>
    </message>
    <message>
        <source>Acknowledged</source>
        <translation>Bestätigt</translation>
    </message>
    <message>
        <source>Time</source>
        <translation>Zeit</translation>
    </message>
    <message>
        <source>All folders</source>
        <translation>Alle Ordner</translation>
    </message>
    <message>
        <source>All rules</source>
        <translation>Alle Regeln</translation>
    </message>
    <message>
        <source>%1 to %2</source>
        <translation>%1 bis %2</translation>
    </message>
    <message>
        <source>Since %1</source>
        <translation>Seit %1</translation>
    </message>
    <message>
        <source>Searching…</source>
        <translation>Suche läuft …</translation>
    </message>
    <message>
        <source>1 finding</source>
        <translation>1 Befund</translation>
    </message>
    <message>
        <source>%1 findings</source>
        <translation>%1 Befunde</translation>
    </message>
    <message>
        <source>Export Findings</source>
        <translation>Befunde exportieren</translation>
    </message>
    <message>
        <source>Export failed: %1</source>
        <translation>Export fehlgeschlagen: %1</translation>
    </message>
    <message>
        <source>the store could not be read</source>
        <translation>der Speicher konnte nicht gelesen werden</translation>
    </message>
    <message>
        <source>Findings</source>
        <translation>Befunde</translation>
    </message>
    <message>
        <source>Search findings</source>
        <translation>Befunde durchsuchen</translation>
    </message>
    <message>
        <source>JSON Lines</source>
        <translation>JSON Lines</translation>
    </message>
    <message>
        <source>CSV</source>
        <translation>CSV</translation>
    </message>
    <message>
        <source>Exported to %1</source>
        <translation>Exportiert nach %1</translation>
    </message>
</context>
<context>
    <name>corvane::RuleName</name>
    <message>
        <source>Agent instructions modified</source>
        <translation>Agenten-Anweisungen geändert</translation>
    </message>
    <message>
        <source>Aider config modified</source>
        <translation>Aider-Konfiguration geändert</translation>
    </message>
    <message>
        <source>Amazon Q rules modified</source>
        <translation>Amazon-Q-Regeln geändert</translation>
    </message>
    <message>
        <source>Claude Code agents modified</source>
        <translation>Claude-Code-Agenten geändert</translation>
    </message>
    <message>
        <source>Claude Code commands modified</source>
        <translation>Claude-Code-Befehle geändert</translation>
    </message>
    <message>
        <source>Claude Code hook modified</source>
        <translation>Claude-Code-Hook geändert</translation>
    </message>
    <message>
        <source>Claude Code instructions modified</source>
        <translation>Claude-Code-Anweisungen geändert</translation>
    </message>
    <message>
        <source>Claude Code settings modified</source>
        <translation>Claude-Code-Einstellungen geändert</translation>
    </message>
    <message>
        <source>Cline rules modified</source>
        <translation>Cline-Regeln geändert</translation>
    </message>
    <message>
        <source>Continue config modified</source>
        <translation>Continue-Konfiguration geändert</translation>
    </message>
    <message>
        <source>Cursor rules modified</source>
        <translation>Cursor-Regeln geändert</translation>
    </message>
    <message>
        <source>Dev container config modified</source>
        <translation>Dev-Container-Konfiguration geändert</translation>
    </message>
    <message>
        <source>Devin instructions modified</source>
        <translation>Devin-Anweisungen geändert</translation>
    </message>
    <message>
        <source>Emacs directory locals modified</source>
        <translation>Emacs-Verzeichnisvariablen geändert</translation>
    </message>
    <message>
        <source>Gemini CLI settings modified</source>
        <translation>Gemini-CLI-Einstellungen geändert</translation>
    </message>
    <message>
        <source>Git attributes drivers modified</source>
        <translation>Git-Attribut-Treiber geändert</translation>
    </message>
    <message>
        <source>Git config runs code</source>
        <translation>Git-Konfiguration führt Code aus</translation>
    </message>
    <message>
        <source>Git hook modified</source>
        <translation>Git-Hook geändert</translation>
    </message>
    <message>
        <source>GitHub Actions workflow modified</source>
        <translation>GitHub-Actions-Workflow geändert</translation>
    </message>
    <message>
        <source>GitHub Copilot instructions modified</source>
        <translation>GitHub-Copilot-Anweisungen geändert</translation>
    </message>
    <message>
        <source>GitHub Copilot prompt modified</source>
        <translation>GitHub-Copilot-Prompt geändert</translation>
    </message>
    <message>
        <source>GitLab CI config modified</source>
        <translation>GitLab-CI-Konfiguration geändert</translation>
    </message>
    <message>
        <source>Jenkinsfile modified</source>
        <translation>Jenkinsfile geändert</translation>
    </message>
    <message>
        <source>JetBrains run configuration modified</source>
        <translation>JetBrains-Ausführungskonfiguration geändert</translation>
    </message>
    <message>
        <source>Junie guidelines modified</source>
        <translation>Junie-Richtlinien geändert</translation>
    </message>
    <message>
        <source>Lefthook config modified</source>
        <translation>Lefthook-Konfiguration geändert</translation>
    </message>
    <message>
        <source>Lockfile modified without manifest change</source>
        <translation>Lockfile ohne Änderung des Manifests geändert</translation>
    </message>
    <message>
        <source>MCP server config modified</source>
        <translation>MCP-Server-Konfiguration geändert</translation>
    </message>
    <message>
        <source>Roo Code rules modified</source>
        <translation>Roo-Code-Regeln geändert</translation>
    </message>
    <message>
        <source>VSCode settings modified</source>
        <translation>VSCode-Einstellungen geändert</translation>
    </message>
    <message>
        <source>VSCode tasks config modified</source>
        <translation>VSCode-Aufgabenkonfiguration geändert</translation>
    </message>
    <message>
        <source>Vim project config modified</source>
        <translation>Vim-Projektkonfiguration geändert</translation>
    </message>
    <message>
        <source>Windsurf rules modified</source>
        <translation>Windsurf-Regeln geändert</translation>
    </message>
    <message>
        <source>Zed tasks config modified</source>
        <translation>Zed-Aufgabenkonfiguration geändert</translation>
    </message>
    <message>
        <source>direnv config changed</source>
        <translation>direnv-Konfiguration geändert</translation>
    </message>
    <message>
        <source>npm registry config modified</source>
        <translation>npm-Registry-Konfiguration geändert</translation>
    </message>
    <message>
        <source>package.json lifecycle hooks modified</source>
        <translation>Lifecycle-Hooks in package.json geändert</translation>
    </message>
    <message>
        <source>pre-commit config modified</source>
        <translation>pre-commit-Konfiguration geändert</translation>
    </message>
    <message>
        <source>git data in this repository crashed the reader</source>
        <translation>Git-Daten in diesem Repository haben das Lesewerkzeug abstürzen lassen</translation>
    </message>
</context>
<context>
    <name>corvane::TrayShell</name>
    <message>
        <source>1 new alert (%1)</source>
        <translation>1 neuer Alarm (%1)</translation>
    </message>
    <message>
        <source>%1 new alerts, worst %2</source>
        <translation>%1 neue Alarme, schlimmster %2</translation>
    </message>
    <message>
        <source>Corvane: %1</source>
        <translation>Corvane: %1</translation>
    </message>
    <message>
        <source>Corvane</source>
        <translation>Corvane</translation>
    </message>
    <message>
        <source>Findings</source>
        <translation>Befunde</translation>
    </message>
    <message>
        <source>No system tray: Corvane keeps watching after this window closes. Open it again from the applications menu; Ctrl+Q quits.</source>
        <translation>Keine Taskleisten-Ablage: Corvane überwacht weiter, wenn dieses Fenster geschlossen wird. Öffnen Sie es wieder über das Anwendungsmenü; Strg+Q beendet.</translation>
    </message>
    <message>
        <source>Show Findings</source>
        <translation>Befunde anzeigen</translation>
    </message>
    <message>
        <source>Watched Directories…</source>
        <translation>Überwachte Ordner …</translation>
    </message>
    <message>
        <source>Findings History…</source>
        <translation>Befundverlauf …</translation>
    </message>
    <message>
        <source>Acknowledge All</source>
        <translation>Alle bestätigen</translation>
    </message>
    <message>
        <source>Clear Findings</source>
        <translation>Befunde löschen</translation>
    </message>
    <message>
        <source>Undo Clear</source>
        <translation>Löschen rückgängig</translation>
    </message>
    <message>
        <source>Start at Login</source>
        <translation>Bei Anmeldung starten</translation>
    </message>
    <message>
        <source>Quit Corvane</source>
        <translation>Corvane beenden</translation>
    </message>
    <message>
        <source>Corvane: protection stopped</source>
        <translation>Corvane: Schutz angehalten</translation>
    </message>
    <message>
        <source>critical</source>
        <translation>kritisch</translation>
    </message>
    <message>
        <source>high</source>
        <translation>hoch</translation>
    </message>
</context>
<context>
    <name>corvane::WatchEvent</name>
    <message>
        <source>deleted</source>
        <translation>gelöscht</translation>
    </message>
    <message>
        <source>created</source>
        <translation>angelegt</translation>
    </message>
    <message>
        <source>renamed</source>
        <translation>umbenannt</translation>
    </message>
    <message>
        <source>edited</source>
        <translation>bearbeitet</translation>
    </message>
    <message>
        <source>owner changed</source>
        <translation>Eigentümer geändert</translation>
    </message>
</context>
<context>
    <name>corvane::ui</name>
    <message>
        <source>Path copied</source>
        <translation>Pfad kopiert</translation>
    </message>
    <message>
        <source>No file manager could show it. It is in %1</source>
        <translation>Kein Dateimanager konnte die Datei zeigen. Sie liegt in %1</translation>
    </message>
</context>
<context>
    <name>corvane::ui::ElidedLabel</name>
    <message>
        <source>Copy</source>
        <translation>Kopieren</translation>
    </message>
</context>
</TS>