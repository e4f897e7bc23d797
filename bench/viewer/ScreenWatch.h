// Watches the X screen the way a user sees it: whether a window with a title
// is mapped, and how many pixels of one colour the screen shows. Any viewer
// drawing the same page paints its solid colours the same, so the moment a
// page shows is timed the same way for every program, whatever it reports
// of itself.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace tv::bench {

class ScreenWatch final {
 public:
  // Without an X display (or its shared memory and damage reports),
  // valid() is false, nothing changes, no window is found and no pixel
  // counted.
  ScreenWatch();
  ~ScreenWatch();
  ScreenWatch(const ScreenWatch&) = delete;
  ScreenWatch& operator=(const ScreenWatch&) = delete;

  bool valid() const;
  // Waits up to ms for anything drawn on the screen since the last call
  // (the whole ms when there is no screen to watch).
  // The screen is read only after it changed, so watching it costs the
  // programs drawing next to nothing.
  bool Changed(int ms);
  // Pixels of rgb (0xRRGGBB) on the whole screen now.
  long Count(std::uint32_t rgb);
  // A mapped window whose name holds part.
  bool Titled(const std::string& part);

 private:
  struct Grab;
  std::unique_ptr<Grab> grab_;
};

}  // namespace tv::bench
