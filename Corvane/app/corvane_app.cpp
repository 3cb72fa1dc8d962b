#include "app/corvane_app.h"

#include <cstdio>
#include <cstdlib>

namespace corvane {

Schema appSchema() { return Schema{{"Directory", "Finding"}, "1.0.0"}; }

std::unique_ptr<ModelContainer> makeModelContainerOrExit(const QString& path) {
    auto created = ModelContainer::create(appSchema(), path.isEmpty() ? ModelContainer::defaultStorePath() : path);
    if (auto* error = std::get_if<QString>(&created)) {
        const QByteArray line = "Could not create ModelContainer: " + error->toUtf8() + "\n";
        std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stderr);
        std::exit(1);
    }
    return std::move(std::get<std::unique_ptr<ModelContainer>>(created));
}

}  // namespace corvane
