#pragma once
// The program's four windows, reachable through one global reference each
// (set by the program entry, in creation order; null until then), and the
// base of the three modal windows.
#include <QDialog>

namespace tv {

class TMainForm;

// A window shown modally on demand and hidden again when closed. ShowModal
// may decline to show the window at all (the add-pack window does, when its
// file dialog is cancelled) and then returns QDialog::Rejected at once.
class TModalForm : public QDialog {
  Q_OBJECT
 public:
  using QDialog::QDialog;
  virtual int ShowModal() { return exec(); }
};

extern TMainForm* MainForm;
extern TModalForm* AboutForm;
extern TModalForm* AddBaseForm;
extern TModalForm* BasesForm;

}  // namespace tv
