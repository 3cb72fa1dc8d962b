#pragma once

#include <QHashFunctions>
#include <QString>
#include <cstdint>
#include <functional>

namespace corvane {

/// The store's identity of one record: its model's name and a number that the container
/// gives it when it is inserted. Stable for the record's life; equality, hashing and
/// ordering make it usable as a map key.
struct PersistentIdentifier {
    QString entity;
    std::int64_t rowId = 0;

    bool isValid() const { return rowId > 0; }
    friend bool operator==(const PersistentIdentifier&, const PersistentIdentifier&) = default;
    friend auto operator<=>(const PersistentIdentifier& a, const PersistentIdentifier& b) {
        if (auto c = QString::compare(a.entity, b.entity); c != 0) return c <=> 0;
        return a.rowId <=> b.rowId;
    }
};

inline size_t qHash(const PersistentIdentifier& id, size_t seed = 0) {
    return qHashMulti(seed, id.entity, id.rowId);
}

}  // namespace corvane

template <>
struct std::hash<corvane::PersistentIdentifier> {
    size_t operator()(const corvane::PersistentIdentifier& id) const noexcept { return corvane::qHash(id); }
};
