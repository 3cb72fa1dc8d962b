// store_probe STORE: reads the store as a later run of the application would and prints
// "integrity <PRAGMA integrity_check's first row>", then one line per finding path. Exits 1
// when the file cannot be read. For tests that must read a store from inside another
// mount namespace (run through nsenter).

#include <QCoreApplication>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 2) return 2;
    int status = 1;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "probe");
        db.setDatabaseName(QString::fromLocal8Bit(argv[1]));
        db.setConnectOptions("QSQLITE_BUSY_TIMEOUT=2000");
        QSqlQuery check(db), paths(db);
        if (db.open() && check.exec("PRAGMA integrity_check") && check.next() && paths.exec("SELECT path FROM Finding")) {
            std::printf("integrity %s\n", check.value(0).toString().toUtf8().constData());
            while (paths.next()) std::printf("%s\n", paths.value(0).toString().toUtf8().constData());
            status = 0;
        }
    }
    QSqlDatabase::removeDatabase("probe");
    return status;
}
