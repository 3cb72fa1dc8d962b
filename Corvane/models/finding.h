#pragma once

#include <QDateTime>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <memory>

#include "models/persistent_identifier.h"
#include "models/severity.h"

namespace corvane {

/// One finding reported by corvd, as stored. What it says never changes after creation;
/// only whether the user acknowledged it does.
class Finding {
  public:
    Finding(QString path, QString ruleName, QString severity, QStringList eventTypes,
            QDateTime timestamp = QDateTime::currentDateTimeUtc())
        : path_(std::move(path)),
          ruleName_(std::move(ruleName)),
          severity_(std::move(severity)),
          level_(severityFromName(severity_)),
          eventTypes_(std::move(eventTypes)),
          timestamp_(std::move(timestamp)) {}

    const QString& path() const { return path_; }
    const QString& ruleName() const { return ruleName_; }
    /// As received: normally "critical", "high" or "warning", but never validated.
    const QString& severity() const { return severity_; }
    /// The severity as the application grades it.
    Severity level() const { return level_; }
    /// Event-type names in the order corvd gave them.
    const QStringList& eventTypes() const { return eventTypes_; }
    /// Whether a new file took the place of one known at the path: shown as an edit.
    bool replaced() const { return replaced_; }
    void setReplaced(bool replaced) { replaced_ = replaced; }
    /// When the application stored it.
    const QDateTime& timestamp() const { return timestamp_; }
    /// Whether the user has dealt with it; a finding is new until then.
    bool isAcknowledged() const { return acknowledged_; }
    void setAcknowledged(bool acknowledged) { acknowledged_ = acknowledged; }
    /// Whether it is an alert ("critical" or "high") the user has not acknowledged.
    bool isNewAlert() const { return !acknowledged_ && isAlert(level_); }

    const PersistentIdentifier& persistentModelID() const { return id_; }
    void setPersistentModelID(PersistentIdentifier id) { id_ = std::move(id); }

  private:
    QString path_;
    QString ruleName_;
    QString severity_;
    Severity level_;
    QStringList eventTypes_;
    QDateTime timestamp_;
    bool acknowledged_ = false;
    bool replaced_ = false;
    PersistentIdentifier id_;
};

using FindingRef = std::shared_ptr<Finding>;

}  // namespace corvane

Q_DECLARE_METATYPE(corvane::FindingRef)
