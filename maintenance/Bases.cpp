#include "Bases.h"

#include <QPlainTextEdit>
#include <QStringList>
#include <QVBoxLayout>

#include "Fonts.h"
#include "MainForm.h"
#include "Text1251.h"

namespace tv {

TBasesForm::TBasesForm(const TMainForm& mainForm, QWidget* parent) : TModalForm(parent) {
  setObjectName(QStringLiteral("BasesForm"));
  setWindowTitle(QStringLiteral("Установленные базы"));
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint);
  setFont(PixelFont("MS Sans Serif", 11));
  move(193, 133);
  setFixedSize(238, 199);

  mVers = new QPlainTextEdit(this);
  mVers->setObjectName(QStringLiteral("mVers"));
  mVers->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  mVers->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(mVers);

  FormCreate(mainForm);
}

TBasesForm::~TBasesForm() = default;

void TBasesForm::FormCreate(const TMainForm& mainForm) {
  QStringList lines;
  lines.reserve(static_cast<qsizetype>(mainForm.VersionList.Size()));
  for (const std::string_view line : mainForm.VersionList.Lines()) lines.append(FromCp1251(line));
  mVers->setPlainText(lines.join(QLatin1Char('\n')));
}

}  // namespace tv
