/*
 * Selects Russian in both places that hold texts: a Chromium language flag, and Qt translators
 * owned by the application.
 */
#include "Translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include "ChromiumFlags.h"

namespace tv {

void PrepareRussian() { AddChromiumFlags("--lang=ru", "--lang"); }

void InstallRussian(QCoreApplication& application) {
  // A file that fails to load is skipped without stopping the other.
  for (const char* name : {"qtbase_ru", "qtwebengine_ru"}) {
    auto* translator = new QTranslator(&application);
    if (translator->load(QLatin1String(name), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
      QCoreApplication::installTranslator(translator);
    else
      delete translator;
  }
}

}  // namespace tv
