/*
 * Shows message boxes and asks for integers or choices through replaceable handlers, with Qt
 * dialogs as the defaults. The public functions check or adjust the arguments, call a copy of the
 * current handler, and check the answer before passing it on. A caller can therefore install its
 * own handler and later put back the one the setter returned.
 */
#include "framework/message_box.h"

#include <QApplication>
#include <QInputDialog>
#include <QMessageBox>
#include <QString>
#include <algorithm>
#include <cstdio>

#include "framework/strings.h"

namespace {

inline constexpr UINT MB_ICONMASK = 0x000000F0;
inline constexpr UINT MB_TYPEMASK = 0x0000000F;

int ShowQtMessageBox(const std::string& text, const std::string& caption, UINT type) {
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
    // No widgets without an application object; the text must not vanish.
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    // With no application object nobody can be asked, so the caller gets IDOK, even for an
    // OK/Cancel box.
    return IDOK;
  }
  QString body = QString::fromUtf8(text);
  body.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  const UINT icon = type & MB_ICONMASK;
  const bool okCancel = (type & MB_TYPEMASK) == MB_OKCANCEL;
  QMessageBox box(icon == MB_ICONEXCLAMATION ? QMessageBox::Warning
                  : icon == MB_ICONQUESTION  ? QMessageBox::Question
                                             : QMessageBox::NoIcon,
                  QString::fromUtf8(caption), body,
                  okCancel ? QMessageBox::Ok | QMessageBox::Cancel : QMessageBox::Ok,
                  QApplication::activeWindow());
  box.setTextFormat(Qt::PlainText);
  // Groups as (OK pressed or no Cancel offered): however a box with only an OK button is closed,
  // the result is IDOK.
  return box.exec() == QMessageBox::Ok || !okCancel ? IDOK : IDCANCEL;
}

bool ShowQtIntegerPrompt(const std::string& text, int value, int min, int max, int* result) {
  // Without widgets the prompt counts as cancelled, and *result is left alone.
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return false;
  bool ok = false;
  const int answer =
      QInputDialog::getInt(QApplication::activeWindow(),
                           QString::fromUtf8(LoadStringResource(AFX_IDS_APP_TITLE)),
                           QString::fromUtf8(text), value, min, max, 1, &ok);
  if (ok) *result = answer;
  return ok;
}

bool ShowQtChoicePrompt(const std::string& text, const std::vector<std::string>& items, int current,
                        int* chosen) {
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return false;
  QStringList list;
  for (const std::string& item : items) list << QString::fromUtf8(item);
  bool ok = false;
  // The false argument makes the list non-editable, so an accepted answer is the text of one of
  // the items and can be looked up below.
  const QString answer = QInputDialog::getItem(
      QApplication::activeWindow(), QString::fromUtf8(LoadStringResource(AFX_IDS_APP_TITLE)),
      QString::fromUtf8(text), list, current, false, &ok);
  if (ok) *chosen = static_cast<int>(list.indexOf(answer));
  return ok;
}

// A static inside a function is built on first use, so a handler can be set or called even while
// other globals are still being initialised. The two functions below work the same way.
ChoicePromptHandler& CurrentChoicePrompt() {
  static ChoicePromptHandler handler = ShowQtChoicePrompt;
  return handler;
}

IntegerPromptHandler& CurrentPrompt() {
  static IntegerPromptHandler handler = ShowQtIntegerPrompt;
  return handler;
}

MessageBoxHandler& CurrentHandler() {
  static MessageBoxHandler handler = ShowQtMessageBox;
  return handler;
}

}  // namespace

MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler) {
  // Moving the handler out leaves the slot unspecified, so the next line must fill it. An empty
  // handler brings back the Qt box instead of leaving nothing to call.
  MessageBoxHandler previous = std::move(CurrentHandler());
  CurrentHandler() = handler ? std::move(handler) : MessageBoxHandler(ShowQtMessageBox);
  return previous;
}

int AfxMessageBox(const std::string& text, UINT nType) {
  // A copy: the real box runs a modal loop, inside which the handler may be replaced.
  const MessageBoxHandler handler = CurrentHandler();
  return handler(text, LoadStringResource(AFX_IDS_APP_TITLE), nType);
}

IntegerPromptHandler SetIntegerPromptHandler(IntegerPromptHandler handler) {
  IntegerPromptHandler previous = std::move(CurrentPrompt());
  CurrentPrompt() = handler ? std::move(handler) : IntegerPromptHandler(ShowQtIntegerPrompt);
  return previous;
}

BOOL PromptForInteger(const std::string& text, int value, int min, int max, int* result) {
  // The bounds are checked first because std::clamp requires min not to exceed max.
  if (result == nullptr || min > max) return FALSE;
  const IntegerPromptHandler handler = CurrentPrompt();
  int answer = value;
  // With a range of 1 to 10, a value of 20 is offered as 10, and an answer of 15 is stored as 10.
  // On cancel *result keeps its old value.
  if (!handler(text, std::clamp(value, min, max), min, max, &answer)) return FALSE;
  *result = std::clamp(answer, min, max);
  return TRUE;
}

ChoicePromptHandler SetChoicePromptHandler(ChoicePromptHandler handler) {
  ChoicePromptHandler previous = std::move(CurrentChoicePrompt());
  CurrentChoicePrompt() = handler ? std::move(handler) : ChoicePromptHandler(ShowQtChoicePrompt);
  return previous;
}

BOOL PromptForChoice(const std::string& text, const std::vector<std::string>& items, int current,
                     int* chosen) {
  if (chosen == nullptr || items.empty()) return FALSE;
  const ChoicePromptHandler handler = CurrentChoicePrompt();
  // Starts out of range, so a handler that returns true without choosing is turned down by the
  // check below and *chosen stays untouched.
  int answer = -1;
  // With three items, a current of 7 or -1 offers the first one.
  const int offered = current >= 0 && current < static_cast<int>(items.size()) ? current : 0;
  if (!handler(text, items, offered, &answer)) return FALSE;
  if (answer < 0 || answer >= static_cast<int>(items.size())) return FALSE;
  *chosen = answer;
  return TRUE;
}

int AfxMessageBox(UINT nIDPrompt, UINT nType) {
  return AfxMessageBox(LoadStringResource(nIDPrompt), nType);
}
