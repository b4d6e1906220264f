#pragma once
// A repeating callback on the user-interface thread that is not a window
// timer: WM_TIMER belongs to the window's own timers, whose handler may treat
// any of them alike.
#include <QPointer>
#include <QTimer>
#include <functional>

class CCallbackTimer {
 public:
  CCallbackTimer() = default;
  ~CCallbackTimer() { Stop(); }
  CCallbackTimer(const CCallbackTimer&) = delete;
  CCallbackTimer& operator=(const CCallbackTimer&) = delete;

  // Calls `callback` every `intervalMs` until Stop; starting again replaces it.
  void Start(int intervalMs, std::function<void()> callback);
  void Stop();
  bool IsRunning() const { return m_timer != nullptr; }

 private:
  QPointer<QTimer> m_timer;
};
