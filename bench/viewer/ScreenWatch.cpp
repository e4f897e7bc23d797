#include "ScreenWatch.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <chrono>
#include <thread>
#include <vector>

namespace tv::bench {
namespace {

// A window may go while it is looked at; Xlib's default handler would end
// the benchmark for it.
int IgnoreError(Display*, XErrorEvent*) { return 0; }

}  // namespace

// The whole screen read through shared memory (a copy inside the X server,
// under 2 ms with the count), and the server's damage reports, which say
// when anything was drawn and so when a read is worth it.
struct ScreenWatch::Grab {
  Display* display = nullptr;
  XImage* image = nullptr;
  XShmSegmentInfo segment{};
  bool attached = false;
  Damage damage = 0;
  int damageEvent = 0;

  Grab() {
    XSetErrorHandler(IgnoreError);
    display = XOpenDisplay(nullptr);
    if (!display || !XShmQueryExtension(display)) return;
    const int screen = XDefaultScreen(display);
    image = XShmCreateImage(display, XDefaultVisual(display, screen),
                            static_cast<unsigned>(XDefaultDepth(display, screen)), ZPixmap, nullptr,
                            &segment, static_cast<unsigned>(XDisplayWidth(display, screen)),
                            static_cast<unsigned>(XDisplayHeight(display, screen)));
    if (!image) return;
    segment.shmid =
        shmget(IPC_PRIVATE, static_cast<size_t>(image->bytes_per_line) * static_cast<size_t>(image->height),
               IPC_CREAT | 0600);
    if (segment.shmid < 0) return;
    void* at = shmat(segment.shmid, nullptr, 0);
    // Marked for removal at once: it goes when both sides have let go.
    shmctl(segment.shmid, IPC_RMID, nullptr);
    if (at == reinterpret_cast<void*>(-1)) return;
    segment.shmaddr = static_cast<char*>(at);
    image->data = segment.shmaddr;
    segment.readOnly = False;
    attached = XShmAttach(display, &segment) != 0;
    int damageError = 0;
    if (XDamageQueryExtension(display, &damageEvent, &damageError))
      damage = XDamageCreate(display, XDefaultRootWindow(display), XDamageReportNonEmpty);
    XSync(display, False);
  }

  ~Grab() {
    if (damage) XDamageDestroy(display, damage);
    if (attached) XShmDetach(display, &segment);
    if (image) {
      image->data = nullptr;
      XDestroyImage(image);
    }
    if (segment.shmaddr) shmdt(segment.shmaddr);
    if (display) XCloseDisplay(display);
  }

  bool TitledBelow(Window window, const std::string& part) {
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count)) return false;
    const std::vector<Window> below(children, children + count);
    if (children) XFree(children);
    for (const Window child : below) {
      XWindowAttributes attributes{};
      if (!XGetWindowAttributes(display, child, &attributes) || attributes.map_state != IsViewable) continue;
      char* name = nullptr;
      const bool named = XFetchName(display, child, &name) && name;
      const bool holds = named && std::string(name).find(part) != std::string::npos;
      if (name) XFree(name);
      if (holds || TitledBelow(child, part)) return true;
    }
    return false;
  }
};

ScreenWatch::ScreenWatch() : grab_(std::make_unique<Grab>()) {}

ScreenWatch::~ScreenWatch() = default;

bool ScreenWatch::valid() const {
  return grab_->attached && grab_->damage && grab_->image->bits_per_pixel == 32;
}

bool ScreenWatch::Changed(int ms) {
  if (!valid()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));  // nothing to watch: no spinning either
    return false;
  }
  Grab& g = *grab_;
  bool changed = false;
  for (bool waited = false;;) {
    while (XPending(g.display) > 0) {
      XEvent event{};
      XNextEvent(g.display, &event);
      changed = changed || event.type == g.damageEvent + XDamageNotify;
    }
    if (changed || waited) break;
    pollfd wait{XConnectionNumber(g.display), POLLIN, 0};
    poll(&wait, 1, ms);
    waited = true;
  }
  // The next drawing reports again once this is taken off.
  if (changed) XDamageSubtract(g.display, g.damage, 0, 0);
  XFlush(g.display);
  return changed;
}

long ScreenWatch::Count(std::uint32_t rgb) {
  if (!valid()) return 0;
  Grab& g = *grab_;
  if (!XShmGetImage(g.display, XDefaultRootWindow(g.display), g.image, 0, 0, ~0UL)) return 0;
  long count = 0;
  for (int y = 0; y < g.image->height; ++y) {
    const auto* row =
        reinterpret_cast<const std::uint32_t*>(g.image->data + static_cast<long>(y) * g.image->bytes_per_line);
    for (int x = 0; x < g.image->width; ++x) count += (row[x] & 0xFFFFFFu) == rgb ? 1 : 0;
  }
  return count;
}

bool ScreenWatch::Titled(const std::string& part) {
  return grab_->display && grab_->TitledBelow(XDefaultRootWindow(grab_->display), part);
}

}  // namespace tv::bench
