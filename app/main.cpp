// The program entry: takes no arguments and reads no command line.
#include <QtGlobal>
#include <memory>

#include "About.h"
#include "AddBase.h"
#include "Application.h"
#include "Bases.h"
#include "Collation.h"
#include "ErrorBox.h"
#include "Forms.h"
#include "MainForm.h"

int main(int argc, char** argv) {
  tv::TApplication::PrepareProcess();
  tv::TApplication application(argc, argv);

  int result = 0;
  tv::Guarded([&] {
    const tv::Collator listCollator(tv::Collator::Strength::Secondary);
    const tv::Collator treeCollator(tv::Collator::Strength::Tertiary);

    // Created in this order, destroyed in the reverse one.
    auto mainForm = std::make_unique<tv::TMainForm>(listCollator, treeCollator);
    tv::MainForm = mainForm.get();
    auto aboutForm = std::make_unique<tv::TAboutForm>();
    tv::AboutForm = aboutForm.get();
    auto addBaseForm = std::make_unique<tv::TAddBaseForm>(*mainForm, listCollator);
    tv::AddBaseForm = addBaseForm.get();
    auto basesForm = std::make_unique<tv::TBasesForm>(*mainForm);
    tv::BasesForm = basesForm.get();

    mainForm->show();
    result = tv::TApplication::exec();

    tv::BasesForm = nullptr;
    basesForm.reset();
    tv::AddBaseForm = nullptr;
    addBaseForm.reset();
    tv::AboutForm = nullptr;
    aboutForm.reset();
    tv::MainForm = nullptr;
    mainForm.reset();
  });
  return result;
}
