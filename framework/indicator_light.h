#pragma once
// A small round light inside a control, beside whatever the control shows
// (not part of any dialog template): lit or dark as its owner says. It asks
// every few milliseconds, so a flash can be timed to the moment it belongs to
// rather than to when a message arrived.
#include <QPointer>
#include <QWidget>
#include <functional>

#include "framework/wnd.h"

class CIndicatorLight {
 public:
  CIndicatorLight();
  ~CIndicatorLight();
  CIndicatorLight(const CIndicatorLight&) = delete;
  CIndicatorLight& operator=(const CIndicatorLight&) = delete;

  // Puts the light in the top-left corner of `host` (which must exist), `size`
  // pixels across, in `color` when lit. `isLit` is asked on the user-interface
  // thread every `pollMs`.
  BOOL Create(CWnd* host, int size, COLORREF color, std::function<bool()> isLit, int pollMs = 5);
  void Destroy();
  BOOL IsLit() const;

 private:
  QPointer<QWidget> m_widget;  // owned by its host widget, which may take it down first
};
