// The language the windows show: chosen from the user's languages, the same for every text
// of a window, relative times included.

#include "platform/ui_language.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QLabel>
#include <QTest>

#include "app/corvane_app.h"
#include "app/watcher_status.h"
#include "models/finding.h"
#include "models/rule_names.h"
#include "platform/relative_time.h"
#include "store/model_container.h"
#include "temp_dir.h"
#include "views/finding_list_model.h"
#include "views/findings_view.h"

namespace corvane {
namespace {

// The user's order decides and the region does not matter: de-AT gives German, and fr-FR is passed
// over for the de-DE behind it, as C is for de-CH. An empty list, or one without a match, gives
// English.
TEST(UiLanguageTest, FirstLanguageSpokenIsChosenElseEnglish) {
    const QStringList available{"en", "de"};
    const std::vector<std::pair<QStringList, QLocale::Language>> cases = {
        {{"de-AT", "en-US"}, QLocale::German},
        {{"fr-FR", "de-DE"}, QLocale::German},
        {{"en-GB", "de-DE"}, QLocale::English},
        {{"fr-FR"}, QLocale::English},
        {{"de"}, QLocale::German},
        {{"C", "de-CH"}, QLocale::German},
        {{}, QLocale::English},
    };
    for (const auto& [languages, expected] : cases)
        EXPECT_EQ(chooseUiLanguage(languages, available), expected) << languages.join(",").toStdString();
    // The cases above bring their own list of languages, so this line is the one that notices a
    // missing German catalogue.
    EXPECT_TRUE(availableUiLanguages().contains("de")) << "the German catalogue is not built in";
}

// Every text of the panel in one language, whichever is chosen: its labels, its buttons'
// names and the relative times.
TEST(UiLanguageTest, EveryTextOfAWindowIsInTheChosenLanguage) {
    corvtest::TempDir dir;
    auto container = makeModelContainerOrExit(QString::fromStdString(dir / "default.store"));
    struct Case {
        QStringList languages;
        QString history;
        QString empty;
        QString twoMinutesAgo;
    };
    // French stands for a language the windows do not speak. Its row equals the English one in
    // every column, so the relative time has to fall back together with the labels and not appear
    // in French beside them.
    const std::vector<Case> cases = {
        {{"de-DE"}, "Verlauf", "Noch keine Befunde", "vor 2 Min."},
        {{"fr-FR"}, "History", "No findings yet", "2 min. ago"},
        {{"en-US"}, "History", "No findings yet", "2 min. ago"},
    };
    // One moment serves as now and as the base of the offset, so the difference is exactly 120
    // seconds however long the loop takes.
    const QDateTime now = QDateTime::currentDateTime();
    for (const Case& c : cases) {
        // Installed before the panel is built, so that its widgets are given their texts in this
        // language; a new panel is made for each case.
        installUiLanguage(c.languages);
        FindingsView panel(*container, nullptr, WatcherStatus::shared());
        panel.show();
        QStringList texts;
        for (auto* label : panel.findChildren<QLabel*>()) texts << label->text();
        for (auto* button : panel.findChildren<QAbstractButton*>())
            texts << button->text() << button->toolTip();
        EXPECT_TRUE(texts.contains(c.history)) << texts.join("|").toStdString();
        EXPECT_TRUE(texts.contains(c.empty)) << texts.join("|").toStdString();
        EXPECT_EQ(relativeTimeString(now.addSecs(-120), now), c.twoMinutesAgo)
            << c.languages.join(",").toStdString();
    }
    // The chosen language outlives the test, so English is put back for those that run after it.
    installUiLanguage({"en-US"});
}

// corvd's rule names and severities are shown in the chosen language; a rule this version
// does not know yet keeps its own name.
TEST(UiLanguageTest, RuleNamesAndSeveritiesAreShownInTheChosenLanguage) {
    installUiLanguage({"de-DE"});
    EXPECT_EQ(ruleDisplayName("Git hook modified"), "Git-Hook geändert");
    EXPECT_EQ(ruleDisplayName("VSCode tasks config modified"), "VSCode-Aufgabenkonfiguration geändert");
    EXPECT_EQ(ruleDisplayName("A rule from a later corvd"), "A rule from a later corvd");
    const Finding finding("/src/app/.git/hooks/pre-commit", "Git hook modified", "critical", {"Create"},
                          QDateTime::currentDateTimeUtc());
    // The finding itself carries "critical" and the English rule name; both are translated when
    // the text is made.
    EXPECT_TRUE(accessibleFindingText(finding).startsWith("Kritisch: Git-Hook geändert, "))
        << accessibleFindingText(finding).toStdString();
    installUiLanguage({"en-US"});
    EXPECT_EQ(ruleDisplayName("Git hook modified"), "Git hook modified");
    EXPECT_TRUE(accessibleFindingText(finding).startsWith("Critical: Git hook modified, "));
}

}  // namespace
}  // namespace corvane
