#include "framework/callback_timer.h"

void CCallbackTimer::Start(int intervalMs, std::function<void()> callback) {
  Stop();
  auto* timer = new QTimer;
  QObject::connect(timer, &QTimer::timeout, timer, std::move(callback));
  timer->start(intervalMs);
  m_timer = timer;
}

void CCallbackTimer::Stop() {
  if (m_timer) {
    m_timer->stop();
    // Later: Stop may be called from inside the callback itself.
    m_timer->deleteLater();
  }
  m_timer = nullptr;
}
