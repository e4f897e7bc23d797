#include "About.h"

#include <QDesktopServices>
#include <QEvent>
#include <QImageReader>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QUrl>

#include <algorithm>
#include <utility>

#include "AboutSettings.h"
#include "Fonts.h"

namespace tv {

namespace {

constexpr QColor kNavy(0, 0, 128);

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, QRect place,
                  const QFont& font, QColor colour) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(QString::fromLatin1(name));
  label->setTextFormat(Qt::PlainText);
  label->setFont(font);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, colour);
  label->setPalette(palette);
  label->setGeometry(place);
  return label;
}

}  // namespace

TAboutForm::TAboutForm(QWidget* parent)
    : TModalForm(parent), shell_([](const QUrl& url) { QDesktopServices::openUrl(url); }) {
  setObjectName(QStringLiteral("AboutForm"));
  setWindowTitle(QStringLiteral("About"));
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                 Qt::WindowCloseButtonHint);
  setFont(PixelFont("MS Sans Serif", 11));
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, Qt::white);
  setPalette(palette);
  setAutoFillBackground(true);
  move(193, 133);
  setFixedSize(490, 345);

  Image1 = new QLabel(this);
  Image1->setObjectName(QStringLiteral("Image1"));
  Image1->setAttribute(Qt::WA_TranslucentBackground);
  QImageReader banner(QStringLiteral(":/torvane/banner.jpg"), "jpeg");
  Image1->setPixmap(QPixmap::fromImage(banner.read()));
  Image1->setGeometry(-1, 0, 491, 108);

  const QFont heading = PixelFont("Tahoma", 19, true, true);
  const QFont link = [] {
    QFont font = PixelFont("Tahoma", 19, true, true);
    font.setUnderline(true);
    return font;
  }();
  const QColor blue(0, 0, 255);

  StaticText1 = MakeLabel(this, "StaticText1", QStringLiteral("Torvane Compendium v.1.21"),
                          {48, 120, 394, 42}, PixelFont("Arial Black", 27, false, true), kNavy);
  StaticText2 = MakeLabel(this, "StaticText2", QStringLiteral("Домашняя страница:"),
                          {8, 176, 213, 27}, heading, kNavy);
  Label1 = MakeLabel(this, "Label1", QString::fromUtf8(about::kMakerHomePageText),
                     {293, 176, 182, 23}, link, blue);
  StaticText3 = MakeLabel(this, "StaticText3", QStringLiteral("Пишите мне на:"),
                          {8, 224, 161, 27}, heading, kNavy);
  Label2 = MakeLabel(this, "Label2", QString::fromUtf8(about::kMakerMailShown),
                     {293, 224, 144, 23}, link, blue);
  Label3 = MakeLabel(this, "Label3", QString::fromUtf8(about::kThanksLine), {8, 264, 267, 40},
                     PixelFont("Tahoma", 16, true, true), kNavy);
  Label3->setWordWrap(true);
  Label4 = MakeLabel(this, "Label4", QString::fromUtf8(about::kContributorHomePageText),
                     {293, 257, 102, 23}, link, blue);
  Label5 = MakeLabel(this, "Label5", QString::fromUtf8(about::kContributorMailText),
                     {293, 281, 113, 23}, link, blue);
  StaticText4 = MakeLabel(this, "StaticText4", QString::fromUtf8(about::kCreditLine),
                          {0, height() - 27, width(), 27}, PixelFont("Tahoma", 19),
                          palette.color(QPalette::WindowText));
  StaticText4->setAlignment(Qt::AlignCenter);

  // Labels on one line widen to their text, as a substitute font may be
  // wider and the addresses are settings.
  for (QLabel* label : {StaticText2, StaticText3, Label1, Label2, Label4, Label5})
    label->resize(std::max(label->width(), label->sizeHint().width()), label->height());
  for (QLabel* label : {Label1, Label2, Label4, Label5}) {
    label->setCursor(Qt::PointingHandCursor);
    label->installEventFilter(this);
  }
}

TAboutForm::~TAboutForm() = default;

void TAboutForm::SetShell(Shell shell) { shell_ = std::move(shell); }

bool TAboutForm::eventFilter(QObject* watched, QEvent* event) {
  // A click is a left-button release over the label that was pressed.
  if (event->type() == QEvent::MouseButtonRelease) {
    auto* label = qobject_cast<QLabel*>(watched);
    const auto* mouse = static_cast<QMouseEvent*>(event);
    if (label && mouse->button() == Qt::LeftButton &&
        label->rect().contains(mouse->position().toPoint())) {
      if (label == Label1) Label1Click();
      if (label == Label2) Label2Click();
      if (label == Label4) Label4Click();
      if (label == Label5) Label5Click();
      return true;
    }
  }
  return TModalForm::eventFilter(watched, event);
}

void TAboutForm::OpenWithShell(const QString& address) {
  // Whether the shell managed to open the address is not reported.
  try {
    if (shell_) shell_(QUrl(address));
  } catch (...) {
  }
}

void TAboutForm::Label1Click() { OpenWithShell(QString::fromUtf8(about::kMakerHomePage)); }

void TAboutForm::Label2Click() {
  OpenWithShell(QStringLiteral("mailto:") + QString::fromUtf8(about::kMakerMailTarget) +
                QString::fromUtf8(about::kMailSubject));
}

void TAboutForm::Label4Click() { OpenWithShell(QString::fromUtf8(about::kContributorHomePage)); }

void TAboutForm::Label5Click() {
  OpenWithShell(QStringLiteral("mailto:") + QString::fromUtf8(about::kContributorMail) +
                QString::fromUtf8(about::kMailSubject));
}

}  // namespace tv
