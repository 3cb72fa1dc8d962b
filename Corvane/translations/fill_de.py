#!/usr/bin/env python3
"""Fills the German catalogue after lupdate: every source text that has a translation
below gets it; a text without one stays unfinished and shows in English, which the
test of the catalogue reports. Usage: fill_de.py corvane_de.ts"""
import sys
import xml.etree.ElementTree as ET

GERMAN = {
    # corvd's rule names, as shown
    "Agent instructions modified": "Agenten-Anweisungen geändert",
    "Aider config modified": "Aider-Konfiguration geändert",
    "Amazon Q rules modified": "Amazon-Q-Regeln geändert",
    "Claude Code agents modified": "Claude-Code-Agenten geändert",
    "Claude Code commands modified": "Claude-Code-Befehle geändert",
    "Claude Code hook modified": "Claude-Code-Hook geändert",
    "Claude Code instructions modified": "Claude-Code-Anweisungen geändert",
    "Claude Code settings modified": "Claude-Code-Einstellungen geändert",
    "Cline rules modified": "Cline-Regeln geändert",
    "Continue config modified": "Continue-Konfiguration geändert",
    "Cursor rules modified": "Cursor-Regeln geändert",
    "Dev container config modified": "Dev-Container-Konfiguration geändert",
    "Devin instructions modified": "Devin-Anweisungen geändert",
    "Emacs directory locals modified": "Emacs-Verzeichnisvariablen geändert",
    "Gemini CLI settings modified": "Gemini-CLI-Einstellungen geändert",
    "Git attributes drivers modified": "Git-Attribut-Treiber geändert",
    "Git config runs code": "Git-Konfiguration führt Code aus",
    "Git hook modified": "Git-Hook geändert",
    "GitHub Actions workflow modified": "GitHub-Actions-Workflow geändert",
    "GitHub Copilot instructions modified": "GitHub-Copilot-Anweisungen geändert",
    "GitHub Copilot prompt modified": "GitHub-Copilot-Prompt geändert",
    "GitLab CI config modified": "GitLab-CI-Konfiguration geändert",
    "Jenkinsfile modified": "Jenkinsfile geändert",
    "JetBrains run configuration modified": "JetBrains-Ausführungskonfiguration geändert",
    "Junie guidelines modified": "Junie-Richtlinien geändert",
    "Lefthook config modified": "Lefthook-Konfiguration geändert",
    "Lockfile modified without manifest change": "Lockfile ohne Änderung des Manifests geändert",
    "MCP server config modified": "MCP-Server-Konfiguration geändert",
    "Roo Code rules modified": "Roo-Code-Regeln geändert",
    "VSCode settings modified": "VSCode-Einstellungen geändert",
    "VSCode tasks config modified": "VSCode-Aufgabenkonfiguration geändert",
    "Vim project config modified": "Vim-Projektkonfiguration geändert",
    "Windsurf rules modified": "Windsurf-Regeln geändert",
    "Zed tasks config modified": "Zed-Aufgabenkonfiguration geändert",
    "direnv config changed": "direnv-Konfiguration geändert",
    "npm registry config modified": "npm-Registry-Konfiguration geändert",
    "package.json lifecycle hooks modified": "Lifecycle-Hooks in package.json geändert",
    "pre-commit config modified": "pre-commit-Konfiguration geändert",
    "git data in this repository crashed the reader": "Git-Daten in diesem Repository haben das Lesewerkzeug abstürzen lassen",
    "Any event": "Jedes Ereignis",
    "Created": "Angelegt",
    "Edited": "Bearbeitet",
    "Renamed": "Umbenannt",
    "Deleted": "Gelöscht",
    "Owner changed": "Eigentümer geändert",
    "Any time": "Jederzeit",
    "Last hour": "Letzte Stunde",
    "Last 24 hours": "Letzte 24 Stunden",
    "Last 7 days": "Letzte 7 Tage",
    "Last 30 days": "Letzte 30 Tage",
    "Corvane started a new store": "Corvane hat einen neuen Speicher angelegt",
    "Corvane is already running": "Corvane läuft bereits",
    "Corvane is already running without a window (corvane run, process %1). "
    "Stop it first to use the tray: systemctl --user stop corvane":
        "Corvane läuft bereits ohne Fenster (corvane run, Prozess %1). "
        "Beenden Sie es zuerst, um die Leiste zu nutzen: systemctl --user stop corvane",
    "The old one was damaged and is kept as %1.": "Der alte war beschädigt und liegt jetzt unter %1.",
    "The old one was missing.": "Der alte fehlte.",
    "No watched folder could be restored: add them again.":
        "Kein überwachter Ordner konnte wiederhergestellt werden: Fügen Sie sie erneut hinzu.",
    "Watched folders restored: %1. Watching goes on.":
        "Wiederhergestellte überwachte Ordner: %1. Die Überwachung läuft weiter.",
    "Corvane set aside what was not its own": "Corvane hat beiseitegelegt, was nicht seins war",
    "%1 was %2; it is kept as %3.": "%1 war %2; es liegt jetzt unter %3.",
    "%1 is %2 and could not be set aside (%3); Corvane goes on without it.":
        "%1 ist %2 und konnte nicht beiseitegelegt werden (%3); Corvane macht ohne es weiter.",
    "a symbolic link": "ein symbolischer Link",
    "a FIFO": "ein FIFO",
    "a folder": "ein Ordner",
    "a socket": "ein Socket",
    "a device": "ein Gerät",
    "a file of user %1": "eine Datei des Benutzers %1",
    "not a file": "keine Datei",
    "Only the first 64 MiB of this file (%1) are shown.":
        "Von dieser Datei (%1) werden nur die ersten 64 MiB gezeigt.",
    "This file no longer exists.": "Diese Datei gibt es nicht mehr.",
    "This is not a regular file, so it is not read.": "Dies ist keine gewöhnliche Datei; sie wird nicht gelesen.",
    "Could not read this file: %1.": "Diese Datei konnte nicht gelesen werden: %1.",
    "Binary file, %1, not shown": "Binärdatei, %1, nicht angezeigt",
    "This file is not UTF-8 text, so it is not shown.": "Diese Datei ist kein UTF-8-Text und wird nicht angezeigt.",
    "New file, not tracked by git": "Neue Datei, von git nicht verfolgt",
    "Deleted; last committed version shown": "Gelöscht; die zuletzt eingecheckte Fassung wird gezeigt",
    "git ignores this file, so it has no diff.": "git ignoriert diese Datei, daher gibt es keinen Diff.",
    "Could not compare with git: %1": "Vergleich mit git nicht möglich: %1",
    "This file is outside its repository's work tree, so no diff is shown.":
        "Diese Datei liegt außerhalb des Arbeitsverzeichnisses ihres Repositorys; es wird kein Diff gezeigt.",
    "This file is inside a git directory, which git does not track.":
        "Diese Datei liegt in einem git-Verzeichnis, das git nicht verfolgt.",
    "This file is too large to compare with git (%1).":
        "Diese Datei ist zu groß für einen Vergleich mit git (%1).",
    "git's diff of this file is not UTF-8 text, so it is not shown.":
        "Der Diff dieser Datei ist kein UTF-8-Text und wird nicht angezeigt.",
    "No text editor is set for plain text on this desktop.":
        "Auf diesem Desktop ist kein Texteditor für einfachen Text eingestellt.",
    "corvd could not be started (%1)": "corvd konnte nicht gestartet werden (%1)",
    "corvd ended by signal %1 (%2)": "corvd wurde durch Signal %1 beendet (%2)",
    "corvd exited with status %1": "corvd wurde mit Status %1 beendet",
    "corvd exited with status %1: %2": "corvd wurde mit Status %1 beendet: %2",
    "Corvane protection stopped": "Corvane-Schutz angehalten",
    "Corvane protection is back": "Corvane-Schutz läuft wieder",
    "corvd is watching again; changes made while it was stopped are reported now.":
        "corvd überwacht wieder; Änderungen aus der Zeit des Stillstands werden jetzt gemeldet.",
    "1 more finding in %1": "1 weiterer Befund in %1",
    "%1 more findings in %2": "%1 weitere Befunde in %2",
    ", %1 critical": ", %1 kritisch",
    "Open Corvane to see them all.": "Öffnen Sie Corvane, um alle zu sehen.",
    "Watched Directories": "Überwachte Ordner",
    "Findings History": "Befundverlauf",
    "No git changes detected": "Keine git-Änderungen gefunden",
    "Allow notifications": "Benachrichtigungen erlauben",
    "Notifications are on.": "Benachrichtigungen sind an.",
    "No notification server answers: findings still appear in the panel.":
        "Kein Benachrichtigungsdienst antwortet: Befunde erscheinen weiter im Fenster.",
    "Add a directory": "Ordner hinzufügen",
    "Directory removed": "Ordner entfernt",
    "Undo": "Rückgängig",
    "Add a directory to start monitoring": "Fügen Sie einen Ordner hinzu, um die Überwachung zu starten",
    "Add a directory to start monitoring\nfor malicious file changes":
        "Fügen Sie einen Ordner hinzu, um ihn auf\nbösartige Dateiänderungen zu überwachen",
    "Stop watching this directory": "Diesen Ordner nicht mehr überwachen",
    "Stop watching %1": "%1 nicht mehr überwachen",
    "Choose a Folder to Watch": "Zu überwachenden Ordner wählen",
    "Show": "Anzeigen",
    "Open in default editor": "Im Standardeditor öffnen",
    "This file's name could not be shown exactly; it is not opened.":
        "Der Name dieser Datei ließ sich nicht genau darstellen; sie wird nicht geöffnet.",
    "Show in Folder": "Im Ordner zeigen",
    "Copy Path": "Pfad kopieren",
    "Find": "Suchen",
    "Loading…": "Wird geladen …",
    "Not found": "Nicht gefunden",
    "This file's name held bytes that are not text, so it could not be shown exactly; the file is not opened.":
        "Der Name dieser Datei enthielt Bytes, die kein Text sind, und ließ sich nicht genau darstellen; "
        "die Datei wird nicht geöffnet.",
    "Loading the rest of this file…": "Der Rest dieser Datei wird geladen …",
    "⛔CRITICAL:": "⛔KRITISCH:",
    "❗": "❗",
    "⚠️": "⚠️",
    "Acknowledge": "Bestätigen",
    "new": "neu",
    "Findings cleared": "Befunde gelöscht",
    "Findings": "Befunde",
    "Clear all findings": "Alle Befunde löschen",
    "Watched directories": "Überwachte Ordner",
    "Quit Corvane": "Corvane beenden",
    "Acknowledge All": "Alle bestätigen",
    "History": "Verlauf",
    "Watcher running": "Überwachung läuft",
    "Watcher stopped": "Überwachung angehalten",
    "Hide warnings": "Warnungen ausblenden",
    "Show warnings": "Warnungen einblenden",
    "1 finding": "1 Befund",
    "%1 findings": "%1 Befunde",
    "No warnings": "Keine Warnungen",
    "No findings (warnings hidden)": "Keine Befunde (Warnungen ausgeblendet)",
    "No findings yet": "Noch keine Befunde",
    "Open": "Öffnen",
    "Export…": "Exportieren …",
    "Search paths and rules": "Pfade und Regeln durchsuchen",
    "Search findings": "Befunde durchsuchen",
    "Severity": "Schweregrad",
    "All severities": "Alle Schweregrade",
    "Critical": "Kritisch",
    "High": "Hoch",
    "Warning": "Warnung",
    "critical": "kritisch",
    "Diff": "Änderungen",
    "File": "Datei",
    "high": "hoch",
    "Watched folder": "Überwachter Ordner",
    "Rule": "Regel",
    "Event": "Ereignis",
    "New or acknowledged": "Neu oder bestätigt",
    "New and acknowledged": "Neu und bestätigt",
    "New": "Neu",
    "Acknowledged": "Bestätigt",
    "Time": "Zeit",
    "All folders": "Alle Ordner",
    "All rules": "Alle Regeln",
    "%1 to %2": "%1 bis %2",
    "Since %1": "Seit %1",
    "Searching…": "Suche läuft …",
    "Export Findings": "Befunde exportieren",
    "Export failed: %1": "Export fehlgeschlagen: %1",
    "the store could not be read": "der Speicher konnte nicht gelesen werden",
    "1 new alert (%1)": "1 neuer Alarm (%1)",
    "%1 new alerts, worst %2": "%1 neue Alarme, schlimmster %2",
    "A critical alert has not been shown yet. It stays new until you have looked at it.":
        "Ein kritischer Alarm wurde noch nicht angezeigt. Er bleibt neu, bis Sie ihn angesehen haben.",
    "%1 critical alerts have not been shown yet. They stay new until you have looked at them.":
        "%1 kritische Alarme wurden noch nicht angezeigt. Sie bleiben neu, bis Sie sie angesehen haben.",
    "Acknowledge the high one": "Den hohen Alarm bestätigen",
    "Acknowledge the %1 high ones": "Die %1 hohen Alarme bestätigen",
    "Corvane: protection stopped": "Corvane: Schutz angehalten",
    "Corvane: %1": "Corvane: %1",
    "Corvane": "Corvane",
    "No system tray: Corvane keeps watching after this window closes. Open it again from the applications "
    "menu; Ctrl+Q quits.":
        "Keine Taskleisten-Ablage: Corvane überwacht weiter, wenn dieses Fenster geschlossen wird. Öffnen "
        "Sie es wieder über das Anwendungsmenü; Strg+Q beendet.",
    "Show Findings": "Befunde anzeigen",
    "Watched Directories…": "Überwachte Ordner …",
    "Findings History…": "Befundverlauf …",
    "Clear Findings": "Befunde löschen",
    "Undo Clear": "Löschen rückgängig",
    "Start at Login": "Bei Anmeldung starten",
    "Copy": "Kopieren",
    "deleted": "gelöscht",
    "created": "angelegt",
    "renamed": "umbenannt",
    "edited": "bearbeitet",
    "owner changed": "Eigentümer geändert",
    "Corvane needs your attention": "Corvane braucht Ihre Aufmerksamkeit",
    "1 more alert from corvd; see the journal.": "1 weitere Meldung von corvd; siehe das Journal.",
    "%1 more alerts from corvd; see the journal.": "%1 weitere Meldungen von corvd; siehe das Journal.",
    "The record of what was in %1 when Corvane last watched it is missing; "
    "anything planted there while Corvane was not running may go unreported":
        "Die Aufzeichnung dessen, was in %1 lag, als Corvane den Ordner zuletzt überwachte, fehlt; "
        "was dort abgelegt wurde, während Corvane nicht lief, wird womöglich nicht gemeldet",
    "JSON Lines": "JSON Lines",
    "CSV": "CSV",
    "Exported to %1": "Exportiert nach %1",
    "Still no notification server answers: findings still appear in the panel.":
        "Noch immer antwortet kein Benachrichtigungsdienst: Befunde erscheinen weiter im Fenster.",
    "Path copied": "Pfad kopiert",
    "No file manager could show it. It is in %1": "Kein Dateimanager konnte die Datei zeigen. Sie liegt in %1",
}


def main(path):
    tree = ET.parse(path)
    missing = []
    for message in tree.iter("message"):
        source = message.findtext("source")
        translation = message.find("translation")
        if source in GERMAN:
            translation.text = GERMAN[source]
            translation.attrib.pop("type", None)
        elif translation.get("type") != "vanished":
            missing.append(source)
    tree.write(path, encoding="utf-8", xml_declaration=True)
    for source in missing:
        print("no German text for:", repr(source), file=sys.stderr)
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
