#pragma once

#include <QObject>
#include <QString>
#include <functional>

namespace corvane {

/// What links a delivered notification back to its finding.
struct NotificationInfo {
    QString path;
    QString rule;
};

/// How pressing a notification should feel; the desktop decides what it does with it.
enum class Urgency { Normal, Critical };

/// What a notification is about, for the desktop to sort by (and the user to silence one
/// kind but not the other): a finding (or an alert of corvd about the watched folders), or
/// the state of Corvane itself (protection stopped or back, a store started anew).
enum class Category { Finding, Status };

/// The desktop's notifications: posting, the user's response, and whether they may be
/// shown. Every callback and signal arrives on the main thread; nothing blocks it.
class NotificationCenter : public QObject {
    Q_OBJECT
  public:
    using QObject::QObject;

    /// Posts a notification at once with the default sound and a default action. One
    /// posted with the `replaceKey` of an earlier one that is still shown replaces it in
    /// place, whatever it was about. A failure is not observed.
    virtual void post(const QString& title, const QString& body, const NotificationInfo& info,
                      Urgency urgency, const QString& replaceKey = {},
                      Category category = Category::Finding) = 0;

    /// Takes back every notification this application posted that is still shown: at quit
    /// they would stay on screen and do nothing when clicked.
    virtual void withdrawAll() = 0;

    /// Answers whether notifications are authorised (a notification server answers).
    virtual void getAuthorizationStatus(std::function<void(bool authorized)> answer) = 0;

    /// Asks for permission; answers with the grant, or with an error's description.
    virtual void requestAuthorization(std::function<void(bool granted, const QString& error)> answer) = 0;

  signals:
    /// The user responded to a notification this application posted.
    void responded(const NotificationInfo& info);
    /// What shows notifications came or went (a server started or ended): whether they are
    /// authorised may have changed.
    void availabilityChanged();
};

}  // namespace corvane
