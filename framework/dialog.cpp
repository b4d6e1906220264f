/*
 * Runs modal dialogs: DoModal builds a DialogWindow from the template, attaches a wrapper to each
 * control, calls OnInitDialog, spins a local event loop until EndDialog, then sends WM_DESTROY and
 * takes everything apart. Running dialogs sit on one shared stack, which supplies a default owner
 * and tells the key filter which dialogs are live. The filter is installed with the first dialog,
 * removed with the last, and turns key presses into PreTranslateMessage calls. Controls are bound
 * through UpdateData, which OnInitDialog calls after the window exists and OnOK calls again before
 * ending.
 */
#include "framework/dialog.h"

#include <QApplication>
#include <QComboBox>
#include <QEventLoop>
#include <QKeyEvent>
#include <algorithm>
#include <optional>

#include "framework/dialog_window.h"
#include "framework/input_time.h"
#include "framework/keys.h"

namespace {

// Allocated once and not freed, so the stack stays usable during static destruction.
std::vector<CDialog*>& Stack() {
  static auto* stack = new std::vector<CDialog*>();
  return *stack;
}

}  // namespace

// Sees every key press before Qt's shortcut map, mnemonics and widgets do, and
// lets the running dialog's PreTranslateMessage decide its fate (see dialog.h).
//
// A key press reaches the filter as a ShortcutOverride (sent to the focus widget
// before shortcuts are tried) and then as a KeyPress; both may travel up the
// parent chain, passing the filter once per widget. The decision is taken once,
// at the first of them, and applied to the rest.
class PreTranslateFilter : public QObject {
 public:
  bool eventFilter(QObject* watched, QEvent* event) override {
    const QEvent::Type type = event->type();
    // A release closes the press sequence, so a decision left over cannot be applied to a later
    // press of the same key.
    if (type == QEvent::KeyRelease) {
      m_pending.reset();
      m_current = nullptr;
      return false;
    }
    if (type != QEvent::ShortcutOverride && type != QEvent::KeyPress) return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    // Only a CDialog makes a DialogWindow; the stack check below confirms it.
    CDialog* dlg = static_cast<CDialog*>(DialogWindow::OwnerOf(widget));
    if (!dlg || std::find(Stack().begin(), Stack().end(), dlg) == Stack().end()) return false;
    auto* key = static_cast<QKeyEvent*>(event);

    if (event != m_current) {
      Decision decision;
      // The KeyPress after an override takes over its decision and uses it up. Key, modifiers and
      // repeat flag must all match; a KeyPress with no matching override is put to the dialog
      // itself.
      if (type == QEvent::KeyPress && m_pending && m_pending->Matches(*key)) {
        decision = m_pending->decision;
        m_pending.reset();
      } else {
        decision = Ask(dlg, widget, *key);
        // Cleared after Ask, not before: PreTranslateMessage may open a nested dialog whose keys
        // pass through this same filter and leave their own pending decision.
        m_pending.reset();
        if (type == QEvent::ShortcutOverride) m_pending = Pending{Signature(*key), decision};
      }
      m_current = event;
      m_currentDecision = decision;
    }
    if (m_currentDecision == Decision::Pass) return false;
    // Accepting the override keeps shortcuts and mnemonics off this key; the
    // KeyPress that follows is then swallowed here too.
    key->accept();
    return true;
  }

 private:
  enum class Decision { Handled, Swallow, Pass };
  struct KeySignature {
    int key;
    Qt::KeyboardModifiers modifiers;
    bool autoRepeat;
    bool operator==(const KeySignature&) const = default;
  };
  struct Pending {
    KeySignature signature;
    Decision decision;
    bool Matches(const QKeyEvent& e) const { return signature == Signature(e); }
  };

  static KeySignature Signature(const QKeyEvent& e) {
    return {e.key(), e.modifiers(), e.isAutoRepeat()};
  }

  static Decision Ask(CDialog* dlg, QWidget* receiver, const QKeyEvent& e) {
    MSG msg{};
    msg.hwnd = receiver;
    const Qt::KeyboardModifiers mods = e.modifiers();
    // Alt together with Ctrl still counts as WM_KEYDOWN; Alt without Ctrl makes it WM_SYSKEYDOWN.
    msg.message = (mods & Qt::AltModifier) && !(mods & Qt::ControlModifier) ? WM_SYSKEYDOWN
                                                                             : WM_KEYDOWN;
    msg.wParam = static_cast<WPARAM>(VirtualKeyFromQt(e.key(), mods));
    // Only the low byte of the scan code is kept. Scan code 0x1C on an automatic repeat gives 1 |
    // 0x1C0000 | 0x40000000 = 0x401C0001.
    msg.lParam = static_cast<LPARAM>(1 | ((e.nativeScanCode() & 0xFF) << 16) |
                                     (e.isAutoRepeat() ? (1u << 30) : 0u));
    msg.time = static_cast<DWORD>(e.timestamp());
    RecordMessageTime(msg.time);
    // Cleared before each call so that the flag speaks for this call alone; a value left from an
    // earlier key would turn Swallow into Pass.
    dlg->m_bBasePreTranslateCalled = false;
    const BOOL result = dlg->PreTranslateMessage(&msg);
    if (result) return Decision::Handled;
    return dlg->m_bBasePreTranslateCalled ? Decision::Pass : Decision::Swallow;
  }

  std::optional<Pending> m_pending;
  const QEvent* m_current = nullptr;
  Decision m_currentDecision = Decision::Pass;
};

namespace {

PreTranslateFilter*& Filter() {
  static PreTranslateFilter* filter = nullptr;
  return filter;
}

}  // namespace

void DDX_Control(CDataExchange* pDX, int nIDC, CWnd& control) {
  // A control that already has a handle is skipped, so UpdateData can run any number of times. An
  // id the template lacks leaves the control unbound.
  if (!pDX || !pDX->m_pDlgWnd || control.GetSafeHwnd()) return;
  QWidget* dlg = pDX->m_pDlgWnd->GetSafeHwnd();
  auto* window = dynamic_cast<DialogWindow*>(dlg);
  if (QWidget* w = window ? window->control(nIDC) : nullptr) control.Attach(w);
}

CDialog::CDialog(UINT nIDTemplate, CWnd* pParentWnd)
    : m_nIDTemplate(nIDTemplate), m_pParentWnd(pParentWnd) {}

CDialog::~CDialog() = default;

const std::vector<CDialog*>& CDialog::ModalStack() { return Stack(); }

std::string CDialog::StripMnemonic(const std::string& text) { return ::StripMnemonic(text); }

INT_PTR CDialog::DoModal() {
  const DialogTemplate* tmpl = FindDialogTemplate(m_nIDTemplate);
  if (!tmpl || !qApp) return -1;

  QWidget* owner = m_pParentWnd ? m_pParentWnd->GetSafeHwnd() : nullptr;
  // With no parent window given, the innermost running dialog becomes the owner.
  if (!owner && !Stack().empty()) owner = Stack().back()->GetSafeHwnd();
  auto* window = new DialogWindow(this, *tmpl, owner);
  window->setWindowModality(Qt::ApplicationModal);
  Attach(window);
  // Widgets that are neither label, combo nor slider get a CButton, group boxes included.
  // DDX_Control may attach a further wrapper to the same widget, which is why the teardown
  // detaches in a loop.
  for (QWidget* control : window->controls()) {
    std::unique_ptr<CWnd> item;
    if (dynamic_cast<StaticLabel*>(control)) {
      item = std::make_unique<CStatic>();
    } else if (dynamic_cast<QComboBox*>(control)) {
      item = std::make_unique<CComboBox>();
    } else if (dynamic_cast<TrackbarSlider*>(control)) {
      item = std::make_unique<CSliderCtrl>();
    } else {
      item = std::make_unique<CButton>();
    }
    item->Attach(control);
    m_items.push_back(std::move(item));
  }

  // Reset for each run, so the same object can run DoModal again; -1 stands until EndDialog
  // supplies a result.
  m_nModalResult = -1;
  m_bEnded = false;
  // Pushed before OnInitDialog, so that a dialog opened from there finds this one as its default
  // owner.
  Stack().push_back(this);
  if (!Filter()) {
    Filter() = new PreTranslateFilter();
    qApp->installEventFilter(Filter());
  }

  const BOOL focusFirst = OnInitDialog();
  if (!m_bEnded) {
    if (focusFirst) {
      for (QWidget* w : window->controls()) {
        if ((w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && !w->isHidden()) {
          w->setFocus(Qt::TabFocusReason);
          break;
        }
      }
    }
    window->PlaceOnScreen(owner);
    window->show();
    // Placed a second time because centring uses the frame size, which may not be known before the
    // window is shown.
    window->PlaceOnScreen(owner);
    window->raise();
    window->activateWindow();
    QEventLoop loop;
    m_loop = &loop;
    // Showing the window can already deliver events that call EndDialog. If m_loop was still null
    // then, only the flag records it, and entering the loop would wait for an end that has already
    // come.
    if (!m_bEnded) loop.exec(QEventLoop::DialogExec);
    m_loop = nullptr;
    window->hide();
  }

  // Sent while the window and its wrappers still exist, so the handler can reach the controls.
  WindowProc(WM_DESTROY, 0, 0);

  Stack().erase(std::find(Stack().begin(), Stack().end(), this));
  if (Stack().empty() && Filter()) {
    qApp->removeEventFilter(Filter());
    delete Filter();
    Filter() = nullptr;
  }
  // Members bound with DDX_Control and the template's own wrappers lose their widgets.
  for (QWidget* control : window->controls()) {
    while (CWnd* wnd = FromHandlePermanent(control)) wnd->Detach();
  }
  // The wrappers go before the window, whose deletion also deletes the controls as its child
  // widgets.
  m_items.clear();
  Detach();
  delete window;
  return m_nModalResult;
}

// Records the result and asks the loop to exit; the caller carries on, and DoModal does the
// teardown. If it is called more than once in a run, the last result is the one returned.
void CDialog::EndDialog(int nResult) {
  m_nModalResult = nResult;
  m_bEnded = true;
  if (m_loop) m_loop->exit(nResult);
}

BOOL CDialog::PreTranslateMessage(MSG*) {
  m_bBasePreTranslateCalled = true;
  return FALSE;
}

BOOL CDialog::UpdateData(BOOL bSaveAndValidate) {
  CDataExchange dx(this, bSaveAndValidate);
  DoDataExchange(&dx);
  return TRUE;
}

BOOL CDialog::OnInitDialog() {
  UpdateData(FALSE);
  return TRUE;
}

void CDialog::DoDataExchange(CDataExchange*) {}

void CDialog::OnOK() {
  if (!UpdateData(TRUE)) return;
  EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

// Travels as a command instead of a direct OnCancel call, so a message map entry for IDCANCEL gets
// it first.
void CDialog::OnClose() {
  // A dialog's close command is its Cancel command.
  WindowProc(WM_COMMAND, MAKEWPARAM(static_cast<WORD>(IDCANCEL), BN_CLICKED), 0);
}

BOOL CDialog::OnCommand(WPARAM wParam, LPARAM) {
  if (HIWORD(wParam) != BN_CLICKED) return FALSE;
  switch (static_cast<SHORT>(LOWORD(wParam))) {
    case IDOK:
      OnOK();
      return TRUE;
    case IDCANCEL:
      OnCancel();
      return TRUE;
    default:
      return FALSE;
  }
}
