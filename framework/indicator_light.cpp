/*
 * Shows a round light as a child widget driven by a callback. Each poll asks the callback whether
 * the light is lit and for how long, restarts a single-shot timer from the answer, and repaints
 * only on a change. CIndicatorLight creates and deletes the widget, and its Refresh is simply an
 * extra poll.
 */
#include "framework/indicator_light.h"

#include <QPainter>
#include <algorithm>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include "framework/gdi.h"

class IndicatorLightWidget : public QWidget {
 public:
  IndicatorLightWidget(QWidget* host, QColor color, std::function<CIndicatorLight::State()> state, int maxHoldMs)
      : QWidget(host), m_color(color), m_state(std::move(state)), m_maxHoldMs(maxHoldMs) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    setObjectName(QStringLiteral("indicatorLight"));
    m_poll.setTimerType(Qt::PreciseTimer);
    m_poll.setSingleShot(true);
    QObject::connect(&m_poll, &QTimer::timeout, this, [this] { Poll(); });
    // Reads the first state and starts the timer; later timeouts keep the chain going.
    Poll();
  }

  bool lit() const { return m_lit; }
  void Refresh() { Poll(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(m_lit ? m_color : m_color.darker(600));
    p.drawEllipse(rect().adjusted(1, 1, -1, -1));
  }

 private:
  void Poll() {
    const CIndicatorLight::State state = m_state ? m_state() : CIndicatorLight::State{};
    // Rounded up: asked again just after the change, never just before it.
    const std::int64_t holdMs = (state.holdsNs + 999'999) / 1'000'000;
    // A hold of 2,300,000 ns waits 3 ms, and 400 ms is cut to a maxHoldMs of 250. The restart
    // comes before the early return, so polling goes on when nothing changed.
    m_poll.start(static_cast<int>(std::clamp<std::int64_t>(holdMs, 1, m_maxHoldMs)));
    if (state.lit == m_lit) return;
    m_lit = state.lit;
    update();
  }

  QColor m_color;
  std::function<CIndicatorLight::State()> m_state;
  int m_maxHoldMs;
  QTimer m_poll;
  bool m_lit = false;
};

CIndicatorLight::CIndicatorLight() = default;

CIndicatorLight::~CIndicatorLight() { Destroy(); }

BOOL CIndicatorLight::Create(CWnd* host, int size, COLORREF color, std::function<State()> state,
                             int maxHoldMs) {
  // The old light goes first, so a failed Create leaves none.
  Destroy();
  QWidget* hostWidget = host ? host->GetSafeHwnd() : nullptr;
  if (!hostWidget) return FALSE;
  auto* light = new IndicatorLightWidget(hostWidget, QColorFromColorRef(color), std::move(state),
                                         maxHoldMs);
  // Inside the control's sunken edge.
  light->setGeometry(4, 4, size, size);
  light->show();
  m_widget = light;
  return TRUE;
}

void CIndicatorLight::Destroy() {
  // If the host has already deleted its child, the QPointer is null and this does nothing.
  delete m_widget.data();
  m_widget = nullptr;
}

void CIndicatorLight::Refresh() {
  if (auto* light = static_cast<IndicatorLightWidget*>(m_widget.data())) light->Refresh();
}

BOOL CIndicatorLight::IsLit() const {
  const auto* light = static_cast<const IndicatorLightWidget*>(m_widget.data());
  return light && light->lit() ? TRUE : FALSE;
}
