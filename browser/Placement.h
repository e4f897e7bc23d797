#pragma once
// Where the main window was left: position, size, maximised state and tree
// width, kept per user with QSettings under the maker and product names of
// VersionInfo.h as the 32-bit integers LeftPos, TopPos, Width, Height, State
// and TreeWidth.
//
// Position and size are the window's normal-state geometry (the client
// area: the frame belongs to the window manager and is known only once the
// window is shown). While the window is maximised they are not written, so
// the last normal placement survives.
#include <memory>

class QSettings;

namespace tv {

class TMainForm;

class Placement final {
 public:
  Placement();
  ~Placement();
  Placement(const Placement&) = delete;
  Placement& operator=(const Placement&) = delete;

  // Applies each stored value in turn, leaving out those that are absent.
  // A value that is not a 32-bit integer throws Error(Settings) ("Invalid
  // data type for 'NAME'" for text, "Failed to get data for 'NAME'" for a
  // number out of range) and the values after it are not applied.
  void Restore(TMainForm& window);
  // Throws Error(Settings, "Failed to set data for 'NAME'") when the
  // values cannot be stored.
  void Save(const TMainForm& window);

 private:
  std::unique_ptr<QSettings> settings_;
};

}  // namespace tv
