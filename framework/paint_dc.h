#pragma once
// Painting a window: above both the drawing objects and the window class.
#include <memory>

#include "framework/gdi.h"

class CWnd;
class QPainter;

// A device context for painting `wnd`; valid only inside its OnPaint.
class CPaintDC : public CDC {
 public:
  explicit CPaintDC(CWnd* wnd);
  ~CPaintDC() override;

 private:
  std::unique_ptr<QPainter> m_ownPainter;
};
