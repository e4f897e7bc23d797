/* The version record's values, shared by the Windows resource script and
   the program (application version and organisation). Plain #defines so the
   resource compiler can read it too. */
#pragma once

#define TORVANE_VERSION_MAJOR 1
#define TORVANE_VERSION_MINOR 2
#define TORVANE_VERSION_PATCH 1
#define TORVANE_VERSION_BUILD 0
#define TORVANE_VERSION_TEXT "1.2.1.0"
#define TORVANE_COMPANY "Quillfen"
#define TORVANE_PRODUCT "Torvane"
#define TORVANE_FILE_NAME "Torvane.exe"
/* The maker's home page: the record's comment and the About window's link. */
#define TORVANE_HOME_PAGE "http://quillfen.example/"
