#include "Forms.h"

namespace tv {

TMainForm* MainForm = nullptr;
TModalForm* AboutForm = nullptr;
TModalForm* AddBaseForm = nullptr;
TModalForm* BasesForm = nullptr;

}  // namespace tv
