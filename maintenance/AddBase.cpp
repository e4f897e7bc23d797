#include "AddBase.h"

#include <QDialog>

namespace tv {

TAddBaseForm::TAddBaseForm(TMainForm& mainForm, const Collator& listCollator, QWidget* parent)
    : TModalForm(parent), mainForm_(mainForm), listCollator_(listCollator) {}

TAddBaseForm::~TAddBaseForm() = default;

int TAddBaseForm::ShowModal() { return QDialog::Rejected; }

void TAddBaseForm::SetFileChooser(FileChooser chooser) { chooser_ = std::move(chooser); }
void TAddBaseForm::SetTerminator(Terminator terminate) { terminate_ = std::move(terminate); }
void TAddBaseForm::SetSinkFactory(SinkFactory factory) { sinkFactory_ = std::move(factory); }

bool TAddBaseForm::IsMainCatalogueName(const QString&) { return false; }
bool TAddBaseForm::FormShow() { return false; }
void TAddBaseForm::BitBtn1Click() {}
QString TAddBaseForm::RunOpenDialog(const QString&) { return {}; }

}  // namespace tv
