#pragma once
// A second client on the test's X server: it sees the key presses the program
// gets, with the server's own stamps, and grabs the window's pixels at a moment
// the test chooses (ImageMagick's import grabs only once its own process has
// started and connected, too loosely timed for a light lit 80 ms).
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <QImage>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace e2e {

class XProbe {
 public:
  struct Press {
    KeySym key;
    // The server's stamp on CLOCK_MONOTONIC: Xvfb stamps in whole milliseconds
    // of that clock (its coarse variant where the kernel ticks at 1 kHz), so
    // the press happened within about 2 ms after this.
    std::chrono::steady_clock::time_point time;
  };

  XProbe(const std::string& display, const std::string& window) {
    dpy_ = XOpenDisplay(display.c_str());
    if (dpy_ == nullptr || window.empty()) return;
    window_ = static_cast<Window>(std::stoul(window));
    // Key presses go to every client that selected them on the focused window.
    XSelectInput(dpy_, window_, KeyPressMask);
    XSync(dpy_, False);
  }
  ~XProbe() {
    if (dpy_ != nullptr) XCloseDisplay(dpy_);
  }
  XProbe(const XProbe&) = delete;
  XProbe& operator=(const XProbe&) = delete;

  bool Ok() const { return dpy_ != nullptr && window_ != 0; }

  // The presses of `key` seen since the last call.
  std::vector<Press> Presses(KeySym key) {
    std::vector<Press> out;
    XSync(dpy_, False);
    while (XPending(dpy_) > 0) {
      XEvent event;
      XNextEvent(dpy_, &event);
      if (event.type == KeyPress && XLookupKeysym(&event.xkey, 0) == key) {
        out.push_back({key, FromStamp(event.xkey.time)});
      }
    }
    return out;
  }

  // The window's pixels now; null on failure.
  QImage Grab() {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(dpy_, window_, &attributes)) return {};
    XImage* image = XGetImage(dpy_, window_, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (image == nullptr) return {};
    QImage shot(attributes.width, attributes.height, QImage::Format_RGB32);
    for (int y = 0; y < attributes.height; ++y) {
      for (int x = 0; x < attributes.width; ++x) {
        const unsigned long pixel = XGetPixel(image, x, y);
        shot.setPixel(x, y, qRgb(static_cast<int>((pixel & image->red_mask) >> 16),
                                 static_cast<int>((pixel & image->green_mask) >> 8),
                                 static_cast<int>(pixel & image->blue_mask)));
      }
    }
    XDestroyImage(image);
    return shot;
  }

 private:
  // The stamp is the low 32 bits of the server's milliseconds.
  static std::chrono::steady_clock::time_point FromStamp(Time stamp) {
    using namespace std::chrono;
    const auto now = steady_clock::now();
    const std::int64_t nowMs = duration_cast<milliseconds>(now.time_since_epoch()).count();
    const auto behind = static_cast<std::uint32_t>(static_cast<std::uint32_t>(nowMs) - static_cast<std::uint32_t>(stamp));
    return steady_clock::time_point(milliseconds(nowMs - static_cast<std::int64_t>(behind)));
  }

  Display* dpy_ = nullptr;
  Window window_ = 0;
};

}  // namespace e2e
