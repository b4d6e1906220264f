#include "framework/indicator_light.h"

#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include "framework/gdi.h"

class IndicatorLightWidget : public QWidget {
 public:
  IndicatorLightWidget(QWidget* host, QColor color, std::function<bool()> isLit, int pollMs)
      : QWidget(host), m_color(color), m_isLit(std::move(isLit)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    setObjectName(QStringLiteral("indicatorLight"));
    m_poll.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_poll, &QTimer::timeout, this, [this] { Poll(); });
    m_poll.start(pollMs);
  }

  bool lit() const { return m_lit; }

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
    const bool lit = m_isLit && m_isLit();
    if (lit == m_lit) return;
    m_lit = lit;
    update();
  }

  QColor m_color;
  std::function<bool()> m_isLit;
  QTimer m_poll;
  bool m_lit = false;
};

CIndicatorLight::CIndicatorLight() = default;

CIndicatorLight::~CIndicatorLight() { Destroy(); }

BOOL CIndicatorLight::Create(CWnd* host, int size, COLORREF color, std::function<bool()> isLit,
                             int pollMs) {
  Destroy();
  QWidget* hostWidget = host ? host->GetSafeHwnd() : nullptr;
  if (!hostWidget) return FALSE;
  auto* light = new IndicatorLightWidget(hostWidget, QColorFromColorRef(color), std::move(isLit),
                                         pollMs);
  // Inside the control's sunken edge.
  light->setGeometry(4, 4, size, size);
  light->show();
  m_widget = light;
  return TRUE;
}

void CIndicatorLight::Destroy() {
  delete m_widget.data();
  m_widget = nullptr;
}

BOOL CIndicatorLight::IsLit() const {
  const auto* light = static_cast<const IndicatorLightWidget*>(m_widget.data());
  return light && light->lit() ? TRUE : FALSE;
}
