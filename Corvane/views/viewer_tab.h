#pragma once

#include <QString>
#include <array>
#include <optional>

namespace corvane {

/// The file viewer's two tabs, backed by their raw text.
enum class ViewerTab { diff, file };

/// "Diff" or "File".
QString rawValue(ViewerTab tab);
/// The tab whose raw text is `raw`, or nothing.
std::optional<ViewerTab> viewerTabFromRaw(const QString& raw);
/// Every tab, in picker order.
constexpr std::array<ViewerTab, 2> allViewerTabs() {
    return {ViewerTab::diff, ViewerTab::file};
}

}  // namespace corvane
