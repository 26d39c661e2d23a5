/*
 * Loads Qt's own texts and then the program's for one locale; a missing Qt catalogue does not
 * change the result.
 */
#include "app/window/Translations.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

QString TranslationsFolder() {
  return QDir(QCoreApplication::applicationDirPath() + "/../share/vistrel/translations").absolutePath();
}

bool InstallTranslations(const QString& ALocale) {
  const QLocale Locale = ALocale.isEmpty() ? QLocale::system() : QLocale(ALocale);
  // Owned by the application object, which keeps them for the program's life.
  auto* Qt = new QTranslator(QCoreApplication::instance());
  if (Qt->load(Locale, "qtbase", "_", QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    QCoreApplication::installTranslator(Qt);
  auto* Own = new QTranslator(QCoreApplication::instance());
  // The load falls back to shorter names: for de_AT, vistrel_de serves when there is no
  // vistrel_de_AT. A translator that found nothing was never installed, so it can go at once.
  if (!Own->load(Locale, "vistrel", "_", TranslationsFolder())) {
    delete Own;
    return false;
  }
  return QCoreApplication::installTranslator(Own);
}
