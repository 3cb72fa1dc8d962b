/*
 * Settles on one interface language and installs the translators and default locale for it.
 * installUiLanguage() matches the user's list against the catalogues in the resources, removes the
 * previous translators and loads new ones, which the two function-local statics own until the next
 * call.
 */
#include "platform/ui_language.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QTranslator>
#include <memory>

namespace corvane {

namespace {

// The translators installed last, replaced when another language is chosen.
std::unique_ptr<QTranslator>& ownTranslator() {
    static std::unique_ptr<QTranslator> translator;
    return translator;
}

std::unique_ptr<QTranslator>& qtTranslator() {
    static std::unique_ptr<QTranslator> translator;
    return translator;
}

}  // namespace

QStringList availableUiLanguages() {
    QStringList languages{"en"};
    // The code is cut from the file name: corvane_de.qm has 13 characters, less 8 for the prefix
    // and 3 for the suffix, leaving "de".
    for (const QString& file : QDir(":/i18n").entryList({"corvane_*.qm"}, QDir::Files))
        languages << file.mid(8, file.size() - 8 - 3);
    return languages;
}

QLocale::Language chooseUiLanguage(const QStringList& uiLanguages, const QStringList& available) {
    for (const QString& name : uiLanguages) {
        const QLocale locale(name);
        // A name QLocale cannot read becomes the C locale and is passed over.
        if (locale.language() == QLocale::C) continue;
        const QString code = QLocale::languageToCode(locale.language());
        if (available.contains(code)) return locale.language();
    }
    return QLocale::English;
}

QLocale installUiLanguage(const QStringList& uiLanguages) {
    const QLocale::Language language = chooseUiLanguage(uiLanguages, availableUiLanguages());
    if (ownTranslator()) QCoreApplication::removeTranslator(ownTranslator().get());
    if (qtTranslator()) QCoreApplication::removeTranslator(qtTranslator().get());
    ownTranslator().reset();
    qtTranslator().reset();

    const QLocale first(uiLanguages.isEmpty() ? QString() : uiLanguages.front());
    // "de-AT" first with German chosen gives German for Austria; if German only came second, the
    // first entry's territory is not carried over.
    const QLocale chosen(language, first.language() == language ? first.territory() : QLocale::AnyTerritory);
    if (language != QLocale::English) {
        const QString code = QLocale::languageToCode(language);
        auto own = std::make_unique<QTranslator>();
        // When loading fails, the texts stay as written in the code, yet the default locale still
        // changes.
        if (own->load(":/i18n/corvane_" + code + ".qm")) {
            QCoreApplication::installTranslator(own.get());
            // Only ownership moves, so the pointer given to Qt stays valid.
            ownTranslator() = std::move(own);
        }
        auto qt = std::make_unique<QTranslator>();
        if (qt->load("qtbase_" + code, QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
            QCoreApplication::installTranslator(qt.get());
            qtTranslator() = std::move(qt);
        }
    }
    QLocale::setDefault(chosen);
    return chosen;
}

}  // namespace corvane
