#pragma once

#include <QString>
#include <QStringList>
#include <span>

namespace corvane {

/// One column of a stored table: its name and its SQL type. A table's columns are listed
/// once, in order; its statements and the positions its rows are read by come from there.
struct Column {
    const char* name;
    const char* type;
};

/// "CREATE TABLE IF NOT EXISTS <table> (<name> <type>, ...)".
inline QString createTableStatement(const char* table, std::span<const Column> columns) {
    QStringList parts;
    for (const Column& c : columns) parts << QString("%1 %2").arg(c.name, c.type);
    return QString("CREATE TABLE IF NOT EXISTS %1 (%2)").arg(table, parts.join(", "));
}

/// The names, comma-separated: what a SELECT of whole rows lists.
inline QString columnList(std::span<const Column> columns) {
    QStringList names;
    for (const Column& c : columns) names << c.name;
    return names.join(", ");
}

/// "INSERT INTO <table> (<names>) VALUES (<first>, ?, ...)": `first` is the first value's
/// expression ("?" unless the identifier is settled in SQL).
inline QString insertStatement(const char* table, std::span<const Column> columns,
                               const QString& first = "?") {
    QStringList values{first};
    for (std::size_t i = 1; i < columns.size(); ++i) values << "?";
    return QString("INSERT INTO %1 (%2) VALUES (%3)").arg(table, columnList(columns), values.join(", "));
}

}  // namespace corvane
