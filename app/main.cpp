#include <QApplication>
#include <QLabel>

// Placeholder entry until the main window lands.
int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("Torvane");
  QLabel window("Torvane");
  window.resize(757, 564);
  window.show();
  return app.exec();
}
