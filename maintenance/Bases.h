#pragma once
// The installed-packs window: the main catalogue's version lines, copied
// once when the window is created and never refilled (a merge ends the
// program anyway). The memo is editable; edits are kept nowhere.
#include "Forms.h"

class QPlainTextEdit;

namespace tv {

class TMainForm;

class TBasesForm final : public TModalForm {
  Q_OBJECT

 public:
  // Copies mainForm.VersionList; mainForm need not outlive the window.
  explicit TBasesForm(const TMainForm& mainForm, QWidget* parent = nullptr);
  ~TBasesForm() override;

  QPlainTextEdit* mVers = nullptr;

 private:
  void FormCreate(const TMainForm& mainForm);
};

}  // namespace tv
