/*
 * Puts a window-class interface over Qt widgets. Attach ties a CWnd to a widget and records it in
 * a process-wide registry, through which GetDlgItem and FromHandlePermanent get from a widget back
 * to its CWnd. Timer ticks, system menu choices and SendMessage all enter WindowProc, which
 * searches the message maps from the most derived class to the root and otherwise falls back to
 * DefaultHandling and the On... members. Most operations check for a widget first and return a
 * neutral result when none is attached.
 */
#include "framework/wnd.h"

#include <QComboBox>
#include <QGroupBox>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <unordered_map>
#include <vector>

#include "framework/control_properties.h"
#include "framework/icon.h"

namespace {

// Which CWnd objects stand for a widget; the last attached answers.
std::unordered_map<QWidget*, std::vector<CWnd*>>& Registry() {
  // Never freed, so a CWnd destroyed during program exit can still detach itself.
  static auto* registry = new std::unordered_map<QWidget*, std::vector<CWnd*>>();
  return *registry;
}

}  // namespace

CWnd::CWnd() = default;

CWnd::~CWnd() {
  // The tick callbacks capture this, so the timers must not outlive the object even if the widget
  // does. If the widget went first it took its child timers along; the QPointers are then null and
  // delete does nothing.
  for (auto& [id, timer] : m_timers) delete timer.data();
  Detach();
}

CWnd* CWnd::FromHandlePermanent(HWND hwnd) {
  auto it = Registry().find(hwnd);
  return it == Registry().end() || it->second.empty() ? nullptr : it->second.back();
}

void CWnd::Attach(HWND hwnd) {
  // Leaving the old widget first keeps each CWnd in at most one list. Attaching nullptr therefore
  // just detaches.
  Detach();
  m_hWnd = hwnd;
  if (hwnd) Registry()[hwnd].push_back(this);
}

// Gives back the widget without destroying it. Every list is searched for this object, not only
// the current widget's, because a leftover entry would be a dangling CWnd that a later widget at
// the same address could be given.
HWND CWnd::Detach() {
  QWidget* old = m_hWnd.data();
  // The registry is keyed by address, so a widget already destroyed is still found.
  for (auto it = Registry().begin(); it != Registry().end();) {
    std::erase(it->second, this);
    it = it->second.empty() ? Registry().erase(it) : std::next(it);
  }
  m_hWnd = nullptr;
  return old;
}

void CWnd::SetWindowText(const char* text) {
  QWidget* w = GetSafeHwnd();
  if (!w) return;
  const QString s = QString::fromUtf8(text ? text : "");
  if (w->isWindow()) {
    w->setWindowTitle(s);
    return;
  }
  // The property is the record GetWindowText reads for a child, so the text survives even where
  // the widget does not display it, as on a BS_ICON button.
  w->setProperty(kPropText, s);
  if (auto* label = dynamic_cast<ControlTextSink*>(w)) {
    label->SetControlText(s);
  } else if (auto* button = dynamic_cast<QPushButton*>(w)) {
    if (!(w->property(kPropStyle).toUInt() & BS_ICON)) button->setText(s);
  } else if (auto* frame = dynamic_cast<QGroupBox*>(w)) {
    frame->setTitle(s);
  }
}

std::string CWnd::GetWindowText() const {
  const QWidget* w = GetSafeHwnd();
  if (!w) return {};
  if (w->isWindow()) return w->windowTitle().toStdString();
  return w->property(kPropText).toString().toStdString();
}

// maxCount includes the NUL and lengths are in bytes: "Hello" with maxCount 4 stores "Hel" and
// returns 3.
int CWnd::GetWindowText(char* buffer, int maxCount) const {
  if (!buffer || maxCount <= 0) return 0;
  const std::string text = GetWindowText();
  const int n = std::min(static_cast<int>(text.size()), maxCount - 1);
  text.copy(buffer, static_cast<std::size_t>(n));
  buffer[n] = '\0';
  return n;
}

// The result is the previous state, TRUE when the widget was disabled, not a sign of success.
// WA_ForceDisabled covers only a widget disabled in its own right, whereas IsWindowEnabled also
// reports FALSE when a parent is disabled.
BOOL CWnd::EnableWindow(BOOL bEnable) {
  QWidget* w = GetSafeHwnd();
  if (!w) return FALSE;
  const BOOL wasDisabled = w->testAttribute(Qt::WA_ForceDisabled) ? TRUE : FALSE;
  w->setEnabled(bEnable != FALSE);
  return wasDisabled;
}

BOOL CWnd::IsWindowEnabled() const {
  const QWidget* w = GetSafeHwnd();
  return w && w->isEnabled() ? TRUE : FALSE;
}

BOOL CWnd::IsWindowVisible() const {
  const QWidget* w = GetSafeHwnd();
  return w && w->isVisible() ? TRUE : FALSE;
}

BOOL CWnd::ShowWindow(int nCmdShow) {
  QWidget* w = GetSafeHwnd();
  if (!w) return FALSE;
  // Qt counts a child as visible only while its ancestors are shown, so this can be FALSE for a
  // child that was never hidden itself.
  const BOOL wasVisible = w->isVisible() ? TRUE : FALSE;
  w->setVisible(nCmdShow != SW_HIDE);
  return wasVisible;
}

int CWnd::GetDlgCtrlID() const {
  const QWidget* w = GetSafeHwnd();
  return w ? w->property(kPropId).toInt() : 0;
}

void CWnd::GetClientRect(CRect* rect) const {
  if (!rect) return;
  const QWidget* w = GetSafeHwnd();
  *rect = w ? CRect(0, 0, w->width(), w->height()) : CRect();
}

void CWnd::GetWindowRect(CRect* rect) const {
  if (!rect) return;
  const QWidget* w = GetSafeHwnd();
  if (!w) {
    *rect = CRect();
    return;
  }
  // Position and size are those of the widget's own area; a frame drawn by the window system is
  // not included.
  const QPoint topLeft = w->mapToGlobal(QPoint(0, 0));
  *rect = CRect(topLeft.x(), topLeft.y(), topLeft.x() + w->width(), topLeft.y() + w->height());
}

void CWnd::ScreenToClient(CRect* rect) const {
  const QWidget* w = GetSafeHwnd();
  if (!rect || !w) return;
  // One offset moves both corners, so the size is kept. With the widget at (100, 50) on screen,
  // (110, 70, 130, 90) has offset (-100, -50) and becomes (10, 20, 30, 40).
  const QPoint offset = w->mapFromGlobal(QPoint(rect->left, rect->top)) - QPoint(rect->left, rect->top);
  *rect = CRect(rect->left + offset.x(), rect->top + offset.y(), rect->right + offset.x(),
                rect->bottom + offset.y());
}

BOOL CWnd::IsIconic() const {
  const QWidget* w = GetSafeHwnd();
  return w && w->isWindow() && w->isMinimized() ? TRUE : FALSE;
}

CWnd* CWnd::GetDlgItem(int nID) const {
  const QWidget* w = GetSafeHwnd();
  if (!w) return nullptr;
  for (QWidget* child : w->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    // Without the isValid test, a child that has no id would read as 0 and match nID 0. A matching
    // child with no CWnd attached still yields nullptr.
    if (child->property(kPropId).isValid() && child->property(kPropId).toInt() == nID) {
      return FromHandlePermanent(child);
    }
  }
  return nullptr;
}

void CWnd::SetFont(CFont* font, BOOL bRedraw) {
  QWidget* w = GetSafeHwnd();
  if (!w || !font || !font->IsCreated()) return;
  w->setFont(font->qfont());
  if (bRedraw) w->update();
}

HICON CWnd::SetIcon(HICON hIcon, BOOL bBigIcon) {
  // Each size has its own slot, filled even without a widget, and the previous icon of that size
  // is returned. The big icon wins, so setting a small one while a big one exists does not change
  // what is shown.
  HICON& slot = bBigIcon ? m_bigIcon : m_smallIcon;
  const HICON old = slot;
  slot = hIcon;
  if (QWidget* w = GetSafeHwnd()) {
    // Qt keeps one window icon with every size in it.
    w->setWindowIcon(QIconFromHandle(m_bigIcon ? m_bigIcon : m_smallIcon));
  }
  return old;
}

HICON CWnd::GetIcon(BOOL bBigIcon) const { return bBigIcon ? m_bigIcon : m_smallIcon; }

// Built on first use. Reverting replaces the menu object, so pointers returned earlier become
// invalid, and nullptr is returned.
CMenu* CWnd::GetSystemMenu(BOOL bRevert) {
  if (bRevert || !m_sysMenu) {
    m_sysMenu = std::make_unique<CMenu>();
    m_sysMenu->AppendMenu(MF_STRING, SC_CLOSE, "&Close\tAlt+F4");
  }
  return bRevert ? nullptr : m_sysMenu.get();
}

void CWnd::ShowSystemMenu(const QPoint& globalPos) {
  QWidget* w = GetSafeHwnd();
  if (!w) return;
  auto* popup = new QMenu(w);
  popup->setAttribute(Qt::WA_DeleteOnClose);
  for (const CMenu::Item& item : GetSystemMenu(FALSE)->items()) {
    if (item.flags & MF_SEPARATOR) {
      popup->addSeparator();
      continue;
    }
    QAction* action = popup->addAction(QString::fromUtf8(item.text.c_str()));
    action->setData(item.id);
    action->setEnabled(!(item.flags & MF_GRAYED));
    // Only a checked item shows a box: an unchecked one looks like any other.
    if (item.flags & MF_CHECKED) {
      action->setCheckable(true);
      action->setChecked(true);
    }
    // Copied because the action fires after this loop has ended, when `item` no longer exists.
    const UINT id = item.id;
    QObject::connect(action, &QAction::triggered, w,
                     [this, id] { WindowProc(WM_SYSCOMMAND, id, 0); });
  }
  popup->popup(globalPos);
}

UINT_PTR CWnd::SetTimer(UINT_PTR nIDEvent, UINT nElapse, void*) {
  QWidget* w = GetSafeHwnd();
  // Id 0 is refused because 0 is the failure result.
  if (!w || nIDEvent == 0) return 0;
  QPointer<QTimer>& timer = m_timers[nIDEvent];
  // Setting a running id again only restarts it with the new interval. A second connect would
  // deliver every tick twice.
  if (!timer) {
    timer = new QTimer(w);
    timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer.data(), &QTimer::timeout, w,
                     [this, nIDEvent] { WindowProc(WM_TIMER, nIDEvent, 0); });
  }
  timer->start(static_cast<int>(nElapse));
  return nIDEvent;
}

BOOL CWnd::KillTimer(UINT_PTR nIDEvent) {
  auto it = m_timers.find(nIDEvent);
  if (it == m_timers.end()) return FALSE;
  // Null when the widget was destroyed and took the timer with it; the entry is removed either
  // way, but the result is FALSE.
  const bool existed = !it->second.isNull();
  delete it->second.data();
  m_timers.erase(it);
  return existed ? TRUE : FALSE;
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  return WindowProc(message, wParam, lParam);
}

BOOL CWnd::PreTranslateMessage(MSG*) { return FALSE; }

const MessageMap* CWnd::GetMessageMap() const { return GetThisMessageMap(); }

const MessageMap* CWnd::GetThisMessageMap() {
  static const MessageMap map{nullptr, {}};
  return &map;
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  // GetMessageMap gives the table of the object's real class, and base() leads upward until the
  // root's nullptr. The first match ends the search, so a derived entry hides a base entry for the
  // same message.
  for (const MessageMap* map = GetMessageMap(); map; map = map->base ? map->base() : nullptr) {
    for (const MessageMapEntry& entry : map->entries) {
      if (entry.message != message) continue;
      // The control id is in the low word and the notification code in the high word: 0x000503ED
      // is a double click (5) on control 1005. The SHORT cast lets a negative id such as -1, sent
      // as 0xFFFF, match.
      if (message == WM_COMMAND &&
          (entry.code != HIWORD(wParam) || entry.id != static_cast<SHORT>(LOWORD(wParam)))) {
        continue;
      }
      return entry.call(this, wParam, lParam);
    }
  }
  return DefaultHandling(message, wParam, lParam);
}

// Unpacks the parameters the same way as the MessageMapEntry builders, so a change of packing has
// to be made in both places. Messages not listed give 0.
LRESULT CWnd::DefaultHandling(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_SYSCOMMAND:
      OnSysCommand(static_cast<UINT>(wParam), lParam);
      return 0;
    case WM_CLOSE:
      OnClose();
      return 0;
    case WM_DESTROY:
      OnDestroy();
      return 0;
    case WM_PAINT:
      OnPaint();
      return 0;
    case WM_QUERYDRAGICON:
      return reinterpret_cast<LRESULT>(OnQueryDragIcon());
    case WM_CTLCOLOR: {
      const auto* params = reinterpret_cast<const CtlColorParams*>(lParam);
      return reinterpret_cast<LRESULT>(
          OnCtlColor(reinterpret_cast<CDC*>(wParam), params->control, params->ctlColor));
    }
    case WM_LBUTTONDOWN:
      OnLButtonDown(static_cast<UINT>(wParam),
                    CPoint(static_cast<SHORT>(LOWORD(static_cast<std::uintptr_t>(lParam))),
                           static_cast<SHORT>(HIWORD(static_cast<std::uintptr_t>(lParam)))));
      return 0;
    case WM_TIMER:
      OnTimer(static_cast<UINT_PTR>(wParam));
      return 0;
    case WM_HSCROLL:
      OnHScroll(LOWORD(wParam), HIWORD(wParam), reinterpret_cast<CScrollBar*>(lParam));
      return 0;
    case WM_COMMAND:
      return OnCommand(wParam, lParam);
    case WM_SETICON:
      return reinterpret_cast<LRESULT>(
          SetIcon(reinterpret_cast<HICON>(lParam), wParam == ICON_BIG ? TRUE : FALSE));
    default:
      return 0;
  }
}

void CWnd::OnSysCommand(UINT nID, LPARAM) {
  // The low four bits are masked off before comparing, so 0xF063 also counts as SC_CLOSE. Going
  // through WindowProc gives a WM_CLOSE map entry its turn before OnClose.
  if ((nID & 0xFFF0) == SC_CLOSE) WindowProc(WM_CLOSE, 0, 0);
}

void CWnd::OnDestroy() {}
void CWnd::OnPaint() {}
HCURSOR CWnd::OnQueryDragIcon() { return nullptr; }
HBRUSH CWnd::OnCtlColor(CDC*, CWnd*, UINT) { return nullptr; }
void CWnd::OnLButtonDown(UINT, CPoint) {}
void CWnd::OnTimer(UINT_PTR) {}
void CWnd::OnHScroll(UINT, UINT, CScrollBar*) {}
// Does nothing at this level, so WM_CLOSE leaves a plain CWnd open.
void CWnd::OnClose() {}
BOOL CWnd::OnCommand(WPARAM, LPARAM) { return FALSE; }
