/*
 * Shows a fixed red strip with a bold white label and a white spinner, centred between two
 * stretches, and keeps it visible only while the monitor reports that it is connecting. The
 * monitor's changed signal drives follow, and a language change rewrites the label along with the
 * accessible names of the strip and its spinner.
 */
#include "shared/connection_banner.h"

#include "monitor/device_monitor.h"
#include "shared/spinner.h"
#include "shared/theme.h"
#include "shared/ui_text.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

namespace {

// A fixed colour that ignores the palette, so the white label reads the same in a light or a dark
// theme.
const QColor kBannerRed(0xc6, 0x28, 0x28);

} // namespace

ConnectionBanner::ConnectionBanner(DeviceMonitor &monitor, QWidget *parent)
    : QFrame(parent), m_monitor(monitor)
{
    setObjectName(QStringLiteral("connectionBanner"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(Theme::kSpacing, 6, Theme::kSpacing, 6);
    layout->setSpacing(10);
    layout->addStretch();
    m_label = new QLabel(this);
    QPalette white = m_label->palette();
    white.setColor(QPalette::WindowText, Qt::white);
    m_label->setPalette(white);
    QFont font = m_label->font();
    font.setBold(true);
    m_label->setFont(font);
    layout->addWidget(m_label);
    m_spinner = new Spinner(this, 14);
    m_spinner->setColor(Qt::white);
    layout->addWidget(m_spinner);
    layout->addStretch();

    // follow runs on every change of the monitor and once at construction, so the strip starts in
    // the right state.
    connect(&m_monitor, &DeviceMonitor::changed, this, &ConnectionBanner::follow);
    retranslate();
    follow();
}

QString ConnectionBanner::text() const
{
    return m_label->text();
}

void ConnectionBanner::follow()
{
    // A hidden strip is left out of its parent's layout, so it takes no space while the monitor is
    // not connecting.
    setVisible(m_monitor.isConnecting());
}

void ConnectionBanner::retranslate()
{
    m_label->setText(uiText().ConnectingToServer());
    setAccessibleName(m_label->text());
    m_spinner->setAccessibleName(m_label->text());
}

void ConnectionBanner::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    QFrame::changeEvent(event);
}

void ConnectionBanner::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), kBannerRed);
}
