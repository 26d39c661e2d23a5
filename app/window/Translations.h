#pragma once
// The window's texts in the user's language: the program's own .qm files, looked for in
// share/vistrel/translations beside the program's bin folder (the build tree lays them out
// the same way), and Qt's own for its dialogs where installed. Main thread, once the
// application object exists.
#include <QString>

// Installs the translation for ALocale ("" for the system's); false when there is none for
// it (English, the source language, needs none).
bool InstallTranslations(const QString& ALocale = {});
// Where the program's .qm files are looked for.
QString TranslationsFolder();
