#pragma once
// The maker's and the contributor's addresses, the texts that show them, the
// thanks line and the credited web site: the About window's settings, in
// one place. The maker's home page is also the version record's comment.
#include "VersionInfo.h"

namespace tv::about {

inline constexpr char kMakerHomePage[] = TORVANE_HOME_PAGE;
inline constexpr char kMakerHomePageText[] = "quillfen.example";
// Label2 shows one mail address; its click writes to another.
inline constexpr char kMakerMailShown[] = "qf@quillfen.example";
inline constexpr char kMakerMailTarget[] = "author@quillfen.example";
inline constexpr char kContributorHomePage[] = "http://vertov.example/";
inline constexpr char kContributorHomePageText[] = "vertov.example";
inline constexpr char kContributorMail[] = "jan@vertov.example";
inline constexpr char kContributorMailText[] = "jan@vertov.example";
// The contributor is named in the thanks line.
inline constexpr char kThanksLine[] = "Спасибо Яну Вертову за помощь в создании программы";
inline constexpr char kCreditLine[] = "Часть материалов взята с сайта hw-notes.example";
inline constexpr char kMailSubject[] = "?Subject=From AboutBox of Torvane 1.21";

}  // namespace tv::about
