#pragma once

class QObject;

namespace corvane {

/// Makes SIGTERM, SIGINT and SIGHUP quit the event loop as the tray's Quit does, so that
/// a logout or a `kill` saves what is pending and ends corvd in order. Signals the caller
/// set to be ignored stay ignored; a second signal after the first acts as usual. Call
/// once, after the application object exists.
void quitOnTerminationSignals(QObject* parent);

}  // namespace corvane
