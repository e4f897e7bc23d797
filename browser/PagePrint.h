#pragma once
// Printing the page shown, with a preview, and saving it as PDF. The
// browser lays the page out for paper; both run while the window stays
// responsive, and a failure is reported in the error box.
#include <QObject>
#include <QString>

class QPrinter;
class QWebEngineView;

namespace tv {

class PagePrint final : public QObject {
  Q_OBJECT
 public:
  explicit PagePrint(QWebEngineView& view, QObject* parent = nullptr);

  // «Печать…»: the preview dialog, from which the user prints.
  void PrintWithPreview();
  // «Сохранить как PDF…»: asks for the file, then SavePdf.
  void AskAndSavePdf();
  // Writes the page as shown to path; PdfSaved tells the end.
  void SavePdf(const QString& path);

 signals:
  void PdfSaved(const QString& path, bool ok);

 private:
  // Paints the page onto printer, waiting for the browser.
  void PrintOnto(QPrinter* printer);

  QWebEngineView& view_;
};

}  // namespace tv
