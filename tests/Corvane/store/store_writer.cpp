// store_writer PATH: inserts findings into the store at PATH one save at a time, for ever,
// printing "saved N" after each save, so that a test can kill it mid-burst.

#include <QCoreApplication>
#include <cstdio>

#include "app/corvane_app.h"
#include "store/directory_store.h"
#include "store/finding_store.h"
#include "store/model_container.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) return 2;
    auto container = corvane::makeModelContainerOrExit(QString::fromLocal8Bit(argv[1]));
    for (long n = 1;; ++n) {
        for (int i = 0; i < 10; ++i) {
            container->findings().add(
                std::make_shared<corvane::Finding>(QString("/burst/%1/%2").arg(n).arg(i), "Git hook modified",
                                                   "critical", QStringList{"Create", "Edit"}));
        }
        if (!container->save()) return 1;
        std::printf("saved %ld\n", n);
        std::fflush(stdout);
    }
}
