#include "app/corvane_app.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QUuid>
#include <cstdio>
#include <cstdlib>

namespace corvane {

bool storeIsDamaged(const QString& path) {
    if (!QFileInfo(path).isFile()) return false;
    const QString name = "corvane-store-check-" + QUuid::createUuid().toString(QUuid::WithoutBraces);
    bool damaged = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", name);
        db.setDatabaseName(path);
        db.setConnectOptions("QSQLITE_OPEN_READONLY");
        QSqlQuery check(db);
        damaged = !db.open() || !check.exec("PRAGMA quick_check") || !check.next() ||
                  check.value(0).toString() != "ok";
        check.finish();
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return damaged;
}

std::unique_ptr<ModelContainer> makeModelContainerOrExit(const QString& path, QString* setAside) {
    const QString store = path.isEmpty() ? ModelContainer::defaultStorePath() : path;
    auto created = ModelContainer::create(store);
    if (std::holds_alternative<QString>(created) && storeIsDamaged(store)) {
        // Kept, with its journal, for whoever wants to look; the application goes on.
        const QString aside = store + ".damaged-" + QDateTime::currentDateTime().toString("yyyyMMdd-hhmmss");
        bool moved = QFile::rename(store, aside);
        for (const QString& suffix : {QString("-wal"), QString("-shm")}) {
            if (QFile::exists(store + suffix)) moved = QFile::rename(store + suffix, aside + suffix) && moved;
        }
        if (moved) {
            created = ModelContainer::create(store);
            if (std::holds_alternative<std::unique_ptr<ModelContainer>>(created)) {
                const QByteArray line = "Corvane: the store " + store.toUtf8() +
                                        " is damaged; it is kept as " + aside.toUtf8() +
                                        " and a new one is used\n";
                std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stderr);
                if (setAside) *setAside = aside;
            }
        }
    }
    if (auto* error = std::get_if<QString>(&created)) {
        const QByteArray line = "Could not create ModelContainer: " + error->toUtf8() + "\n";
        std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stderr);
        std::exit(1);
    }
    return std::move(std::get<std::unique_ptr<ModelContainer>>(created));
}

}  // namespace corvane
