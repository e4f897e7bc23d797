#include "About.h"

#include <QEvent>
#include <QUrl>

namespace tv {

TAboutForm::TAboutForm(QWidget* parent) : TModalForm(parent) {}
TAboutForm::~TAboutForm() = default;

void TAboutForm::SetShell(Shell shell) { shell_ = std::move(shell); }
bool TAboutForm::eventFilter(QObject* watched, QEvent* event) {
  return TModalForm::eventFilter(watched, event);
}
void TAboutForm::OpenWithShell(const QString&) {}
void TAboutForm::Label1Click() {}
void TAboutForm::Label2Click() {}
void TAboutForm::Label4Click() {}
void TAboutForm::Label5Click() {}

}  // namespace tv
