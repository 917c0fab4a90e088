#include "app/pages.h"

#include "app/hub.h"
#include "debug/debug_view.h"
#include "debug/device_manager_page.h"
#include "debug/ping_page.h"
#include "miner/miner_manager_view.h"
#include "settings/settings_view.h"

QWidget *createPage(int index, HUB &hub)
{
    switch (index) {
    case HUB::HomePage:
        // The home page is the one that asks for the fleet, so the manager is made at start-up.
        return new MinerQuarnOSView(hub.minerManager(), hub.deviceMonitor(), nullptr);
    case HUB::DeviceListPage:
        return new DeviceManagerPage(hub.deviceMonitor(), nullptr);
    case HUB::SettingsPage:
        return new SettingsView(hub.deviceMonitor(), nullptr);
    case HUB::PingPage:
        return new PingPage(nullptr);
    case HUB::EventLogPage:
        return new DebugView(nullptr);
    default:
        return nullptr;
    }
}
