#pragma once
// The maker's and the contributor's addresses and names, in one place.
#include "VersionInfo.h"

namespace tv::about {

inline constexpr char kMakerHomePage[] = TORVANE_HOME_PAGE;
inline constexpr char kMakerHomePageText[] = "quillfen.example.org";
// The address Label2 shows, and the one its click writes to.
inline constexpr char kMakerMailShown[] = "info@quillfen.example.org";
inline constexpr char kMakerMailTarget[] = "author@quillfen.example.org";
inline constexpr char kContributorName[] = "Ярослав Ветлугин";
inline constexpr char kContributorHomePage[] = "http://vetlugin.example.net/";
inline constexpr char kContributorHomePageText[] = "Домашняя";
inline constexpr char kContributorMail[] = "yar@vetlugin.example.net";
inline constexpr char kContributorMailText[] = "Написать";
inline constexpr char kCreditedSite[] = "hardware-notes.example.com";
inline constexpr char kMailSubject[] = "?Subject=From AboutBox of Torvane 1.21";

}  // namespace tv::about
