#pragma once

#include <QObject>

namespace corvane {

/// The running application's name on the session bus. The instance that runs owns it; a
/// second start finds it there and asks that instance to show itself instead of leaving
/// the user with nothing on screen. Main thread only.
class InstanceService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "dev.corvane.Corvane")
  public:
    static constexpr const char* kService = "dev.corvane.Corvane";
    static constexpr const char* kPath = "/dev/corvane/Corvane";

    explicit InstanceService(QObject* parent = nullptr) : QObject(parent) {}

    /// Takes the name on the session bus. False when there is no bus or another owns it.
    bool registerOnBus();
    /// Asks the instance that owns the name to show itself. False when none answered.
    static bool activateRunning();

  public slots:
    /// Called over the bus by a second start.
    Q_SCRIPTABLE void Activate();

  signals:
    /// A second start asked to see the application.
    void activationRequested();
};

}  // namespace corvane
