#include "app/pages.h"

#include "app/hub.h"
#include "debug/device_manager_page.h"
#include "miner/miner_manager_view.h"
#include "shared/icons.h"
#include "shared/theme.h"
#include "shared/ui_text.h"

#include <QEvent>
#include <QLabel>
#include <QVBoxLayout>

#include <functional>

namespace {

// Stands in for a page that is not part of this build yet: its title and icon.
class PlaceholderPage : public QWidget
{
public:
    PlaceholderPage(Icons::Name icon, std::function<QString(const AppLocalizations &)> title, QWidget *parent)
        : QWidget(parent), m_icon(icon), m_title(std::move(title))
    {
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(Theme::kSpacing, Theme::kSpacing, Theme::kSpacing, Theme::kSpacing);
        layout->addStretch();
        m_iconLabel = new QLabel(this);
        m_iconLabel->setAlignment(Qt::AlignCenter);
        layout->addWidget(m_iconLabel);
        m_label = new QLabel(this);
        m_label->setAlignment(Qt::AlignCenter);
        QFont font = m_label->font();
        font.setPointSizeF(font.pointSizeF() * 1.4);
        font.setBold(true);
        m_label->setFont(font);
        layout->addWidget(m_label);
        layout->addStretch();
        retranslate();
    }

protected:
    void changeEvent(QEvent *event) override
    {
        if (event->type() == QEvent::LanguageChange)
            retranslate();
        if (event->type() == QEvent::PaletteChange)
            m_iconLabel->setPixmap(Icons::icon(m_icon).pixmap(48, 48));
        QWidget::changeEvent(event);
    }

private:
    void retranslate()
    {
        m_label->setText(m_title(uiText()));
        m_iconLabel->setPixmap(Icons::icon(m_icon).pixmap(48, 48));
    }

    Icons::Name m_icon;
    std::function<QString(const AppLocalizations &)> m_title;
    QLabel *m_iconLabel;
    QLabel *m_label;
};

} // namespace

QWidget *createPage(int index, HUB &hub)
{
    switch (index) {
    case HUB::HomePage:
        // The home page is the one that asks for the fleet, so the manager is made at start-up.
        return new MinerQuarnOSView(hub.minerManager(), hub.deviceMonitor(), nullptr);
    case HUB::DeviceListPage:
        return new DeviceManagerPage(hub.deviceMonitor(), nullptr);
    case HUB::SettingsPage:
        return new PlaceholderPage(Icons::Name::Router, &AppLocalizations::networkSettings, nullptr);
    case HUB::PingPage:
        return new PlaceholderPage(Icons::Name::Assessment, &AppLocalizations::pingTool, nullptr);
    case HUB::EventLogPage:
        return new PlaceholderPage(Icons::Name::EventNote, &AppLocalizations::eventLog, nullptr);
    default:
        return nullptr;
    }
}
