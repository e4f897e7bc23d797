#pragma once
// The About window: banner, product name and version, links to the maker's
// and a contributor's home page and mail, and a credit line. A link click
// hands its address to the shell and leaves the window open.
#include <functional>

#include "Forms.h"

class QLabel;
class QUrl;

namespace tv {

class TAboutForm final : public TModalForm {
  Q_OBJECT

 public:
  // Opens an address with its default handler; failures are not reported.
  using Shell = std::function<void(const QUrl&)>;

  explicit TAboutForm(QWidget* parent = nullptr);
  ~TAboutForm() override;

  void SetShell(Shell shell);

  QLabel* Image1 = nullptr;
  QLabel* StaticText1 = nullptr;
  QLabel* StaticText2 = nullptr;
  QLabel* Label1 = nullptr;
  QLabel* StaticText3 = nullptr;
  QLabel* Label2 = nullptr;
  QLabel* Label3 = nullptr;
  QLabel* Label4 = nullptr;
  QLabel* Label5 = nullptr;
  QLabel* StaticText4 = nullptr;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void OpenWithShell(const QString& address);
  void Label1Click();
  void Label2Click();
  void Label4Click();
  void Label5Click();

  Shell shell_;
};

}  // namespace tv
