/*
 * Builds the Qt window and widgets for a dialog template and translates Qt events into classic
 * messages for the owning CWnd. The constructor sets the font first, because the base units and
 * through them the sizes and positions derive from it; then it creates the controls in template
 * order, links label mnemonics and sets the tab order. Clicks, mouse presses, slider moves and
 * paints end in the owner's WindowProc, which the control classes find through OwnerOf. Closing,
 * accepting and rejecting do not hide the window here; they become messages, and the owner decides
 * whether to end the dialog.
 */
#include "framework/dialog_window.h"

#include <QComboBox>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QShortcut>

#include "framework/wnd.h"
#include "res/resource.h"
#include "framework/icon.h"
#include "framework/input_time.h"

namespace {

bool HasTabStop(const QWidget* w) {
  return (w->property(kPropStyle).toUInt() & WS_TABSTOP) != 0;
}

// Asks the dialog how to colour a static control and applies the answer: text
// colour, and the returned brush (or an opaque background colour) behind it.
void ApplyCtlColor(QWidget* control, bool mayFill, QPainter* painter) {
  CWnd* dlg = DialogWindow::OwnerOf(control);
  if (!dlg || !control->parentWidget()) return;
  CDC dc;
  CtlColorParams params{CWnd::FromHandlePermanent(control), CTLCOLOR_STATIC};
  const auto brush = reinterpret_cast<HBRUSH>(dlg->WindowProc(
      WM_CTLCOLOR, reinterpret_cast<WPARAM>(&dc), reinterpret_cast<LPARAM>(&params)));

  // Starts from the parent's palette instead of the control's own, so a colour from an earlier
  // answer disappears once the dialog stops giving it.
  QPalette pal = control->parentWidget()->palette();
  if (dc.HasTextColor()) pal.setColor(QPalette::WindowText, QColorFromColorRef(dc.GetTextColor()));
  bool fill = false;
  // A returned brush wins over the background colour, which counts only in OPAQUE mode. With
  // mayFill false, neither is used and the text colour alone applies.
  if (mayFill && brush) {
    pal.setColor(QPalette::Window, QColorFromColorRef(brush->color));
    fill = true;
  } else if (mayFill && dc.GetBkMode() == OPAQUE && dc.HasBkColor()) {
    pal.setColor(QPalette::Window, QColorFromColorRef(dc.GetBkColor()));
    fill = true;
  }
  // Changing these schedules one more paint, which then finds nothing to change.
  if (control->autoFillBackground() != fill) control->setAutoFillBackground(fill);
  if (!(pal == control->palette())) control->setPalette(pal);
  // This paint's background was laid before the answer was known.
  if (fill) painter->fillRect(control->rect(), pal.color(QPalette::Window));
}

void SendToDialog(QWidget* control, UINT message, WPARAM wParam, LPARAM lParam) {
  if (CWnd* dlg = DialogWindow::OwnerOf(control)) dlg->WindowProc(message, wParam, lParam);
}

// The id sits in the low word and the notification code in the high word; an id of -1 travels as
// 0xFFFF.
WPARAM CommandWParam(const QWidget* control, UINT code) {
  return MAKEWPARAM(static_cast<WORD>(control->property(kPropId).toInt()), static_cast<WORD>(code));
}

}  // namespace

DialogWindow::DialogWindow(CWnd* owner, const DialogTemplate& tmpl, QWidget* parent)
    : QDialog(parent), m_owner(owner), m_template(tmpl) {
  // CustomizeWindowHint switches off Qt's default title bar hints, so the window asks only for the
  // parts added below from the template's style.
  Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint;
  // WS_CAPTION is made of two bits, and both must be set; testing for either one would give a
  // title bar to a window that has just a border.
  if ((tmpl.style & WS_CAPTION) == WS_CAPTION) flags |= Qt::WindowTitleHint;
  if (tmpl.style & WS_SYSMENU) flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
  if (tmpl.style & WS_SYSMENU && tmpl.style & WS_MINIMIZEBOX) flags |= Qt::WindowMinimizeButtonHint;
  if (tmpl.style & WS_SYSMENU && tmpl.style & WS_MAXIMIZEBOX) flags |= Qt::WindowMaximizeButtonHint;
  setWindowFlags(flags);
  setWindowTitle(QString::fromUtf8(tmpl.caption ? tmpl.caption : ""));
  setSizeGripEnabled(false);
  setFont(TemplateFont(tmpl));
  m_units = BaseUnitsOfFont(font());
  const QRect client = DialogUnitsToPixels(m_units, 0, 0, tmpl.cx, tmpl.cy);
  // The template gives the size of the client area, and a Qt widget's size leaves out the window
  // frame too.
  setFixedSize(client.size());

  // m_controls matches the template's items index for index; the mnemonic pass below relies on
  // this when it pairs items[i] with m_controls[i].
  for (std::size_t i = 0; i < tmpl.itemCount; ++i) {
    m_controls.push_back(CreateControl(tmpl.items[i]));
  }

  // A static's mnemonic moves the focus to the next tab stop after it.
  for (std::size_t i = 0; i < m_controls.size(); ++i) {
    auto* label = dynamic_cast<StaticLabel*>(m_controls[i]);
    if (!label || (tmpl.items[i].style & SS_NOPREFIX)) continue;
    // A label at index 3, followed by a group box without WS_TABSTOP at 4 and a combo with it at
    // 5, gets the combo as its buddy.
    for (std::size_t j = i + 1; j < m_controls.size(); ++j) {
      if (HasTabStop(m_controls[j])) {
        label->setBuddy(m_controls[j]);
        break;
      }
    }
    // CreateControl set the text before a buddy existed, with the markers stripped. Setting it
    // again from the raw property gives a label with a buddy its '&' back, which QLabel needs for
    // the mnemonic.
    label->SetControlText(label->property(kPropText).toString());
  }

  QWidget* previous = nullptr;
  for (QWidget* w : m_controls) {
    // Only controls that Tab can reach join the chain, in template order; the rest are stepped
    // over without breaking it.
    if (!(w->focusPolicy() & Qt::TabFocus)) continue;
    if (previous) QWidget::setTabOrder(previous, w);
    previous = w;
  }

  // GNOME and KDE keep Alt+Space for the window manager's own menu; the Menu
  // key and Shift+F10 are the usual ways to open a context menu from the keyboard.
  for (const QKeySequence& keys : {QKeySequence(Qt::ALT | Qt::Key_Space), QKeySequence(Qt::Key_Menu),
                                   QKeySequence(Qt::SHIFT | Qt::Key_F10)}) {
    // The window context makes the keys work whichever control of the dialog has the focus.
    auto* sysMenuKey = new QShortcut(keys, this);
    sysMenuKey->setContext(Qt::WindowShortcut);
    QObject::connect(sysMenuKey, &QShortcut::activated, this,
                     [this] { m_owner->ShowSystemMenu(mapToGlobal(QPoint(0, 0))); });
  }
}

// Picks a widget for the item's class and style, then gives whichever widget resulted the same
// treatment: properties, geometry, focus and mouse policy, enabled and visible state. An unknown
// class yields a bare QWidget that takes no input, so each template row still has its entry in
// m_controls.
QWidget* DialogWindow::CreateControl(const DialogItemTemplate& item) {
  const QString caption = QString::fromUtf8(item.caption ? item.caption : "");
  const QString cls = QString::fromUtf8(item.className);
  QRect rect = DialogUnitsToPixels(m_units, item.x, item.y, item.cx, item.cy);
  QWidget* w = nullptr;
  bool input = true;  // takes focus and mouse input

  // Group boxes share the button class and differ only in their type bits, so this test has to
  // come before the general button branch.
  if (cls.compare(QLatin1String(kClassButton), Qt::CaseInsensitive) == 0 &&
      (item.style & BS_TYPEMASK) == BS_GROUPBOX) {
    auto* frame = new GroupFrame(this);
    frame->setTitle(caption);
    w = frame;
    input = false;
  } else if (cls.compare(QLatin1String(kClassButton), Qt::CaseInsensitive) == 0) {
    auto* button = new PushButton(item.style, this);
    // An icon button shows no caption, though kPropText below still keeps it.
    if (!(item.style & BS_ICON)) button->setText(caption);
    button->setFlat((item.style & BS_FLAT) != 0);
    // While it has the focus, an auto-default button takes over the default role in the dialog.
    button->setAutoDefault(true);
    button->setDefault((item.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON);
    if (item.style & BS_ICON) button->setIconSize(QSize(32, 32));
    QObject::connect(button, &QPushButton::clicked, this, [this, button] {
      m_owner->WindowProc(WM_COMMAND, CommandWParam(button, BN_CLICKED),
                           reinterpret_cast<LPARAM>(button));
    });
    w = button;
  } else if (cls.compare(QLatin1String(kClassStatic), Qt::CaseInsensitive) == 0) {
    auto* label = new StaticLabel(item.style, this);
    if ((item.style & SS_TYPEMASK) == SS_ICON) {
      if (HICON icon = LoadIcon(item.iconId)) {
        // Stored under the same property CStatic uses, so GetIcon, and the first SetIcon as its
        // previous icon, return the template's icon.
        label->setProperty(kPropIcon, QVariant::fromValue(reinterpret_cast<quintptr>(icon)));
        label->setPixmap(QIconFromHandle(icon).pixmap(QSize(32, 32), devicePixelRatioF()));
      }
    }
    w = label;
    input = false;
  } else if (cls.compare(QLatin1String(kClassComboBox), Qt::CaseInsensitive) == 0) {
    auto* combo = new QComboBox(this);
    combo->setEditable(false);
    // The template's height includes the dropped-down list.
    const int closedHeight = combo->sizeHint().height();
    const int rowHeight = fontMetrics().height() + 2;
    // A template height of 120 pixels, a closed height of 24 and rows of 18 give (120 - 24) / 18 =
    // 5 visible entries. At least one remains when the template leaves no room for a list.
    combo->setMaxVisibleItems(std::max(1, (rect.height() - closedHeight) / rowHeight));
    // From here on only the closed part counts as the widget's geometry; the full height would
    // stretch the closed box over its neighbours.
    rect.setHeight(closedHeight);
    w = combo;
  } else if (cls.compare(QLatin1String(kClassTrackbar), Qt::CaseInsensitive) == 0) {
    w = new TrackbarSlider(item.style, this);
  } else {
    w = new QWidget(this);
    input = false;
  }

  // These properties are how other code recognises the widget: control() searches by id,
  // HasTabStop and the combo's sorted insert read the style, and the mnemonic pass reads the raw
  // text.
  w->setProperty(kPropId, item.id);
  w->setProperty(kPropStyle, static_cast<uint>(item.style));
  w->setProperty(kPropText, caption);
  w->setGeometry(rect);
  if (auto* label = dynamic_cast<StaticLabel*>(w); label && item.caption) {
    label->SetControlText(caption);
  }
  if (input) {
    // A control without WS_TABSTOP can still take the focus by a click, but Tab passes it by.
    w->setFocusPolicy((item.style & WS_TABSTOP) ? Qt::StrongFocus : Qt::ClickFocus);
    // Keeps a right press on a control from being handed up to the window, where it would open the
    // system menu.
    w->setContextMenuPolicy(Qt::PreventContextMenu);
  } else {
    w->setFocusPolicy(Qt::NoFocus);
    // Presses fall through to the window beneath, whose mousePressEvent reports them in the
    // dialog's own coordinates.
    w->setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  if (item.style & WS_DISABLED) w->setEnabled(false);
  // Hiding it explicitly matters: Qt shows the remaining children together with the window but
  // leaves this one hidden until it is asked for.
  if (!(item.style & WS_VISIBLE)) w->setVisible(false);
  return w;
}

// Ids need not be unique; the first match in template order wins, and an unknown id gives null.
QWidget* DialogWindow::control(int id) const {
  for (QWidget* w : m_controls) {
    if (w->property(kPropId).toInt() == id) return w;
  }
  return nullptr;
}

void DialogWindow::PlaceOnScreen(QWidget* owner) {
  const QRect origin = DialogUnitsToPixels(m_units, m_template.x, m_template.y, 0, 0);
  // Centring uses the owner's screen, or the primary one without an owner, and ignores the
  // template's position.
  if (m_template.style & DS_CENTER) {
    const QScreen* screen = owner ? owner->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    // The whole window, frame included, once the frame is known.
    const QRect avail = screen->availableGeometry();
    const QSize outer = frameGeometry().size();
    // In an available area 1920 pixels wide, a window 400 wide including its frame starts (1920 -
    // 400) / 2 = 760 from the left edge of that area.
    move(avail.x() + (avail.width() - outer.width()) / 2,
         avail.y() + (avail.height() - outer.height()) / 2);
  } else if (owner) {
    // Template positions are relative to the owner's client area.
    move(owner->mapToGlobal(origin.topLeft()));
  } else {
    move(origin.topLeft());
  }
}

// The lookup goes through the widget's top-level window, so a widget inside a separate popup
// window yields null even when a dialog opened it.
CWnd* DialogWindow::OwnerOf(const QWidget* widget) {
  if (!widget) return nullptr;
  const auto* window = dynamic_cast<const DialogWindow*>(widget->window());
  return window ? window->m_owner : nullptr;
}

void DialogWindow::SendCommand(int id, unsigned code, QWidget* control) {
  m_owner->WindowProc(WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), static_cast<WORD>(code)),
                       reinterpret_cast<LPARAM>(control));
}

void DialogWindow::closeEvent(QCloseEvent* event) {
  // The window ends only through EndDialog; the close box is a system command.
  event->ignore();
  m_owner->WindowProc(WM_SYSCOMMAND, SC_CLOSE, 0);
}

// Overridden so that QDialog does not hide the window itself; the owner receives IDCANCEL and ends
// the run through EndDialog if it chooses to.
void DialogWindow::reject() { SendCommand(IDCANCEL, BN_CLICKED, nullptr); }

void DialogWindow::accept() { SendCommand(IDOK, BN_CLICKED, nullptr); }

void DialogWindow::keyPressEvent(QKeyEvent* event) {
  // Dropping the keypad modifier lets the keypad's Enter count as an unmodified key.
  const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
  if (mods == Qt::NoModifier && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
    // The focused push button, else the default push button, else IDOK.
    if (auto* focused = dynamic_cast<PushButton*>(focusWidget()); focused && focused->isEnabled()) {
      focused->click();
      return;
    }
    for (QWidget* w : m_controls) {
      auto* button = dynamic_cast<PushButton*>(w);
      // The first default button settles the matter: if it is disabled or hidden, Enter does
      // nothing. IDOK is sent only when no button is the default.
      if (button && button->isDefault()) {
        if (button->isEnabled() && button->isVisible()) button->click();
        return;
      }
    }
    SendCommand(IDOK, BN_CLICKED, nullptr);
    return;
  }
  if (mods == Qt::NoModifier && event->key() == Qt::Key_Escape) {
    reject();
    return;
  }
  event->ignore();
}

void DialogWindow::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    UINT flags = MK_LBUTTON;
    if (event->buttons() & Qt::RightButton) flags |= MK_RBUTTON;
    if (event->modifiers() & Qt::ShiftModifier) flags |= MK_SHIFT;
    if (event->modifiers() & Qt::ControlModifier) flags |= MK_CONTROL;
    const QPoint p = event->position().toPoint();
    RecordMessageTime(static_cast<std::uint32_t>(event->timestamp()));
    // Each coordinate is cut to a signed 16-bit value, x in the low word and y in the high word: a
    // press at (300, 20) gives 0x0014012C.
    m_owner->WindowProc(WM_LBUTTONDOWN, flags,
                         MAKELPARAM(static_cast<WORD>(static_cast<SHORT>(p.x())),
                                    static_cast<WORD>(static_cast<SHORT>(p.y()))));
  }
  QDialog::mousePressEvent(event);
}

void DialogWindow::contextMenuEvent(QContextMenuEvent* event) {
  m_owner->ShowSystemMenu(event->globalPos());
}

void DialogWindow::paintEvent(QPaintEvent*) { m_owner->WindowProc(WM_PAINT, 0, 0); }

StaticLabel::StaticLabel(std::uint32_t style, QWidget* parent) : QLabel(parent), m_style(style) {
  setTextFormat(Qt::PlainText);
  setMargin(0);
  setIndent(0);
  switch (style & SS_TYPEMASK) {
    case SS_CENTER:
      setAlignment(Qt::AlignHCenter | Qt::AlignTop);
      setWordWrap(true);
      break;
    case SS_RIGHT:
      setAlignment(Qt::AlignRight | Qt::AlignTop);
      setWordWrap(true);
      break;
    // An icon is not wrapped; the text types wrap at the label's width, and type values not named
    // here are treated as left-aligned text.
    case SS_ICON:
      setAlignment(Qt::AlignLeft | Qt::AlignTop);
      break;
    default:
      setAlignment(Qt::AlignLeft | Qt::AlignTop);
      setWordWrap(true);
      break;
  }
  if (style & SS_SUNKEN) {
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setLineWidth(1);
  }
}

// The raw text is stored before any stripping, so it can be applied again once a buddy is set.
// With a buddy, "&Name" goes to QLabel unchanged and N becomes the mnemonic; without one it is
// shown as "Name", since QLabel would otherwise display the '&'. SS_NOPREFIX shows "R&D" exactly
// as given.
void StaticLabel::SetControlText(const QString& text) {
  setProperty(kPropText, text);
  if ((m_style & SS_NOPREFIX) || buddy()) {
    setText(text);
  } else {
    setText(QString::fromStdString(StripMnemonic(text.toStdString())));
  }
}

void StaticLabel::paintEvent(QPaintEvent* event) {
  {
    // The inner block ends this painter before the base class opens its own, as Qt allows one
    // active painter per widget at a time.
    QPainter painter(this);
    ApplyCtlColor(this, true, &painter);
  }
  QLabel::paintEvent(event);
}

GroupFrame::GroupFrame(QWidget* parent) : QGroupBox(parent) {}

void GroupFrame::paintEvent(QPaintEvent* event) {
  {
    QPainter painter(this);
    // False lets the dialog choose a group box's text colour but not its background.
    ApplyCtlColor(this, false, &painter);
  }
  QGroupBox::paintEvent(event);
}

PushButton::PushButton(std::uint32_t style, QWidget* parent) : QPushButton(parent), m_style(style) {}

void PushButton::mouseDoubleClickEvent(QMouseEvent* event) {
  // The base class treats the second press like any other, so its release still produces a
  // BN_CLICKED; BN_DOUBLECLICKED is sent in addition, ahead of that click.
  QPushButton::mouseDoubleClickEvent(event);
  if ((m_style & BS_NOTIFY) && event->button() == Qt::LeftButton) {
    SendToDialog(this, WM_COMMAND, CommandWParam(this, BN_DOUBLECLICKED),
                 reinterpret_cast<LPARAM>(this));
  }
}

TrackbarSlider::TrackbarSlider(std::uint32_t style, QWidget* parent)
    : QSlider((style & TBS_VERT) ? Qt::Vertical : Qt::Horizontal, parent), m_style(style) {
  setRange(0, 100);
  setSingleStep(1);
  // 20 is a fifth of the initial range 0..100, the same rule CSliderCtrl::SetRange applies later.
  setPageStep(20);
  if (style & TBS_NOTICKS) {
    setTickPosition(QSlider::NoTicks);
  } else {
    setTickPosition((style & TBS_TOP) ? QSlider::TicksAbove : QSlider::TicksBelow);
  }
  // Without TBS_AUTOTICKS the interval equals the range, 100 here, which puts marks at the two
  // ends only.
  setTickInterval((style & TBS_AUTOTICKS) ? m_ticFreq : maximum() - minimum());
  // When this signal arrives, sliderPosition() already holds the new place while value() still has
  // the old one, so a handler reading the position must use the former, as GetPos does.
  QObject::connect(this, &QAbstractSlider::actionTriggered, this, [this](int action) {
    switch (action) {
      // The codes name directions by value: a step towards the maximum is "down", one towards the
      // minimum is "up".
      case SliderSingleStepAdd:
        Notify(TB_LINEDOWN);
        break;
      case SliderSingleStepSub:
        Notify(TB_LINEUP);
        break;
      case SliderPageStepAdd:
        Notify(TB_PAGEDOWN);
        break;
      case SliderPageStepSub:
        Notify(TB_PAGEUP);
        break;
      case SliderToMinimum:
        Notify(TB_TOP);
        break;
      case SliderToMaximum:
        Notify(TB_BOTTOM);
        break;
      case SliderMove:
        Notify(TB_THUMBTRACK);
        break;
      default:
        break;
    }
  });
}

void TrackbarSlider::setTicFreq(int freq) {
  m_ticFreq = freq;
  // Without TBS_AUTOTICKS the frequency is remembered but leaves the marks as they are.
  if (m_style & TBS_AUTOTICKS) setTickInterval(freq);
}

void TrackbarSlider::Notify(unsigned code) {
  // The position moves with the code only while the thumb is dragged.
  const bool carriesPos = code == TB_THUMBTRACK || code == TB_THUMBPOSITION;
  // lParam carries the slider's CWnd wrapper, whereas the button commands carry the widget itself.
  // For codes other than the two thumb codes the high word is 0, and the handler has to ask the
  // slider for its position.
  SendToDialog(this, WM_HSCROLL,
               MAKEWPARAM(static_cast<WORD>(code),
                          static_cast<WORD>(carriesPos ? sliderPosition() : 0)),
               reinterpret_cast<LPARAM>(CWnd::FromHandlePermanent(this)));
}

void TrackbarSlider::mouseReleaseEvent(QMouseEvent* event) {
  // Read before the base handler runs, because that handler clears the slider-down state.
  const bool dragging = isSliderDown();
  QSlider::mouseReleaseEvent(event);
  if (event->button() != Qt::LeftButton) return;
  // A drag ends with TB_THUMBPOSITION and then TB_ENDTRACK; a click beside the thumb ends with
  // TB_ENDTRACK alone.
  if (dragging) Notify(TB_THUMBPOSITION);
  Notify(TB_ENDTRACK);
}

void TrackbarSlider::keyReleaseEvent(QKeyEvent* event) {
  QSlider::keyReleaseEvent(event);
  // A held key can produce release events between its repeats; only the real release ends the
  // movement.
  if (event->isAutoRepeat()) return;
  switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Home:
    case Qt::Key_End:
      Notify(TB_ENDTRACK);
      break;
    default:
      break;
  }
}
