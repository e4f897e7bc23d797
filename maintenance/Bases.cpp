#include "Bases.h"

namespace tv {

TBasesForm::TBasesForm(const TMainForm& mainForm, QWidget* parent) : TModalForm(parent) {
  FormCreate(mainForm);
}

TBasesForm::~TBasesForm() = default;

void TBasesForm::FormCreate(const TMainForm&) {}

}  // namespace tv
