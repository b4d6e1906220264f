#include "framework/paint_dc.h"

#include <QPainter>

#include "framework/wnd.h"

CPaintDC::CPaintDC(CWnd* wnd) {
  if (wnd && wnd->GetSafeHwnd()) {
    m_ownPainter = std::make_unique<QPainter>();
    // Only succeeds inside the widget's paint event, which is where OnPaint runs.
    if (m_ownPainter->begin(wnd->GetSafeHwnd())) m_painter = m_ownPainter.get();
  }
}

CPaintDC::~CPaintDC() {
  if (m_ownPainter && m_ownPainter->isActive()) m_ownPainter->end();
}
