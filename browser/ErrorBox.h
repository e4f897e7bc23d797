#pragma once
// Message boxes titled "Torvane" and the guard every handler runs through:
// a failure ends the handler with an error box and the program runs on.
#include <QString>
#include <exception>

namespace tv {

// The exception's message with a period appended when the code of its
// last character is greater than that of ".". The message of one of our
// own Errors (Error.h) that names a file is said in Russian from its kind
// and names; any other (the texts users know word for word, such as
// "Invalid level (N) for item "TEXT"", and foreign exceptions) is its
// what() (UTF-8) as it stands.
QString ErrorText(const std::exception& error);

// Error icon, one OK button, title "Torvane"; returns when closed.
void ShowErrorBox(const QString& message);
// No icon, one OK button, title "Torvane", centred on the screen.
void ShowInformation(const QString& text);

// Runs f; any exception it throws is shown in the error box and swallowed.
template <class F>
void Guarded(F&& f) noexcept {
  try {
    try {
      f();
    } catch (const std::exception& error) {
      ShowErrorBox(ErrorText(error));
    } catch (...) {
      ShowErrorBox(QStringLiteral("Unknown error."));
    }
  } catch (...) {
    // Showing the box itself failed (out of memory): nothing more to do.
  }
}

}  // namespace tv
