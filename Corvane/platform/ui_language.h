#pragma once

#include <QLocale>
#include <QStringList>

namespace corvane {

/// The languages the application has fixed texts in: English (in the code) and one
/// catalogue per other language, built in.
QStringList availableUiLanguages();

/// The language every window shows, for a user whose languages are `uiLanguages` in order
/// of preference (as `QLocale::uiLanguages` lists them, "de-AT", "en-US"): the first one
/// the application speaks; English when none. `available` as `availableUiLanguages`.
QLocale::Language chooseUiLanguage(const QStringList& uiLanguages, const QStringList& available);

/// Shows every text in the language chosen for `uiLanguages`: installs its catalogue (and
/// Qt's own for its dialogs, where installed) and makes it the default locale, with the
/// territory of the first of `uiLanguages`, so that relative times and numbers are in the
/// same language as the rest. Safe to call again with other languages. Main thread only.
QLocale installUiLanguage(const QStringList& uiLanguages);

}  // namespace corvane
