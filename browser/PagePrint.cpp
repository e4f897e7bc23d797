/*
 * Prints the page of a web view through a preview dialog or writes it to a PDF file. The dialog
 * asks PrintOnto to paint the pages, and PrintOnto holds that request until the browser has
 * finished. PDF saving only starts the work, and its result arrives at the handler connected in
 * the constructor. The view is kept by reference, so it must outlive this object.
 */
#include "PagePrint.h"

#include <QEventLoop>
#include <QFileDialog>
#include <QPainter>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QWebEnginePage>
#include <QWebEngineView>

#include "ErrorBox.h"

namespace tv {

PagePrint::PagePrint(QWebEngineView& view, QObject* parent) : QObject(parent), view_(view) {
  connect(view_.page(), &QWebEnginePage::pdfPrintingFinished, this, [this](const QString& path, bool ok) {
    if (!ok) ShowErrorBox(QStringLiteral("Не удалось сохранить \"%1\" как PDF").arg(path));
    emit PdfSaved(path, ok);
  });
}

void PagePrint::PrintOnto(QPrinter* printer) {
  // The preview asks for the pages synchronously; the browser answers later.
  QEventLoop loop;
  bool ok = false;
  const auto done = connect(&view_, &QWebEngineView::printFinished, &loop, [&](bool success) {
    ok = success;
    loop.quit();
  });
  // Only starts the job, so the handler is connected first and the local loop keeps printer in use
  // until the result is in.
  view_.print(printer);
  loop.exec();
  disconnect(done);
  if (!ok) {
    QPainter painter;
    if (painter.begin(printer)) painter.drawText(QPointF(20, 40), QStringLiteral("Не удалось подготовить страницу к печати."));
  }
}

void PagePrint::PrintWithPreview() {
  QPrinter printer(QPrinter::HighResolution);
  QPrintPreviewDialog preview(&printer, view_.window());
  preview.setObjectName(QStringLiteral("PrintPreview"));
  preview.setWindowTitle(QStringLiteral("Предварительный просмотр"));
  connect(&preview, &QPrintPreviewDialog::paintRequested, this, [this](QPrinter* p) { PrintOnto(p); });
  preview.exec();
}

void PagePrint::AskAndSavePdf() {
  QString title = view_.title();
  // A slash would be read as a folder separator: the title "a/b" suggests "a_b.pdf".
  title.replace(QLatin1Char('/'), QLatin1Char('_'));
  const QString suggested = (title.isEmpty() ? QStringLiteral("page") : title) + QStringLiteral(".pdf");
  const QString path = QFileDialog::getSaveFileName(view_.window(), QStringLiteral("Сохранить как PDF"), suggested,
                                                    QStringLiteral("Документы PDF (*.pdf)"));
  // A cancelled dialog returns an empty path, and nothing is written.
  if (!path.isEmpty()) SavePdf(path);
}

void PagePrint::SavePdf(const QString& path) { view_.page()->printToPdf(path); }

}  // namespace tv
