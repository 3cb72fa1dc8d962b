#pragma once

#include <QString>
#include <memory>

#include "store/model_container.h"

namespace corvane {

/// The schema of the application's store: `Directory` then `Finding`, version 1.0.0.
Schema appSchema();

/// Creates the application's one model container at `path` (the XDG data location when
/// empty). A container that cannot be created ends the application with
/// "Could not create ModelContainer: <description>" on standard error.
std::unique_ptr<ModelContainer> makeModelContainerOrExit(const QString& path = {});

}  // namespace corvane
