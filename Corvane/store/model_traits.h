#pragma once

#include <QSqlQuery>
#include <QString>
#include <QStringList>
#include <memory>

#include "models/directory.h"
#include "models/finding.h"

namespace corvane {

/// How one model is kept in its SQLite table: its entity name, its columns in schema
/// order, and how a record is bound to and read from a statement. Specialised per model.
template <typename Model>
struct ModelTraits;

template <>
struct ModelTraits<Directory> {
    static constexpr const char* entity = "Directory";
    static QStringList columns() {
        return {"url", "watchNewFiles", "watchNewDirectories", "isRepository", "isPromptFolder"};
    }
    static QStringList columnTypes() { return {"TEXT", "INTEGER", "INTEGER", "INTEGER", "INTEGER"}; }
    static void bind(QSqlQuery& query, const Directory& d);
    static std::shared_ptr<Directory> read(const QSqlQuery& query);  // column 0 is the id
};

template <>
struct ModelTraits<Finding> {
    static constexpr const char* entity = "Finding";
    static QStringList columns() { return {"path", "ruleName", "severity", "eventTypes", "timestamp"}; }
    static QStringList columnTypes() { return {"TEXT", "TEXT", "TEXT", "TEXT", "INTEGER"}; }
    static void bind(QSqlQuery& query, const Finding& f);
    static std::shared_ptr<Finding> read(const QSqlQuery& query);
};

}  // namespace corvane
