#pragma once
// A small round light inside a control, beside whatever the control shows
// (not part of any dialog template): lit or dark as its owner says. The owner
// also says how long that holds, and the light asks again at that moment, so a
// flash is timed to the moment it belongs to rather than to when a message
// arrived, without waking the user interface every few milliseconds.
#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <functional>

#include "framework/wnd.h"

class CIndicatorLight {
 public:
  CIndicatorLight();
  ~CIndicatorLight();
  CIndicatorLight(const CIndicatorLight&) = delete;
  CIndicatorLight& operator=(const CIndicatorLight&) = delete;

  struct State {
    bool lit = false;
    std::int64_t holdsNs = 0;  // at least this long; 0 or less: unknown
  };
  // Puts the light in the top-left corner of `host` (which must exist), `size`
  // pixels across, in `color` when lit. `state` is asked on the user-interface
  // thread when what it last said runs out, and at least every `maxHoldMs`
  // (for changes nobody told it of).
  BOOL Create(CWnd* host, int size, COLORREF color, std::function<State()> state, int maxHoldMs = 250);
  // What the owner said has changed: asked again now. Nothing without a light.
  void Refresh();
  void Destroy();
  BOOL IsLit() const;

 private:
  QPointer<QWidget> m_widget;  // owned by its host widget, which may take it down first
};
