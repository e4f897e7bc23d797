#pragma once
// The windows' fonts, given like their layouts by family and pixel height.
#include <QFont>

namespace tv {

// Where Tahoma is missing, DejaVu Sans Condensed stands in: the usual
// default sans is much wider and would clip the texts laid out for Tahoma.
QFont PixelFont(const char* family, int pixels, bool bold = false, bool italic = false);

}  // namespace tv
