#pragma once
// Every text of ours is Russian, so Qt's own dialogs (file dialogs, the
// print preview) and the page's context menu speak Russian too, whatever
// the user's locale.
class QCoreApplication;

namespace tv {

// Chromium's language for the page's own texts; before the application
// exists, as every Chromium flag.
void PrepareRussian();
// Qt's and Qt WebEngine's Russian translations, from Qt's folder.
void InstallRussian(QCoreApplication& application);

}  // namespace tv
