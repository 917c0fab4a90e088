/*
 * Holds the page table and builds pages from it. pageTable() returns one static list, made on its
 * first call, whose rows pair a page's icon, title key and object-name stem with a factory that
 * takes the shared objects it needs from the HUB. createPage looks a row up by index and calls its
 * factory, so each call yields a new widget.
 */
#include "app/pages.h"

#include "app/hub.h"
#include "debug/debug_view.h"
#include "debug/device_manager_page.h"
#include "debug/ping_page.h"
#include "miner/miner_manager_view.h"
#include "settings/settings_view.h"

const QList<PageSpec> &pageTable()
{
    // The rows must stay in the order of HUB::Page's values (home 0, devices 1, settings 2, ping
    // 3, event log 4), since both index the same pages; moving a row changes what an index builds.
    static const QList<PageSpec> table{
        // The home page is the one that asks for the fleet, so the manager is made at start-up.
        {Icons::Name::Home, QStringLiteral("home"), QStringLiteral("Home"),
         [](HUB &hub) -> QWidget * { return new MinerQuarnOSView(hub.minerManager(), hub.deviceMonitor()); }},
        {Icons::Name::Hub, QStringLiteral("manageDevice"), QStringLiteral("Devices"),
         [](HUB &hub) -> QWidget * { return new DeviceManagerPage(hub.deviceMonitor()); }},
        {Icons::Name::Router, QStringLiteral("networkSettings"), QStringLiteral("Settings"),
         [](HUB &) -> QWidget * { return new SettingsView(); }},
        {Icons::Name::Assessment, QStringLiteral("pingTool"), QStringLiteral("Ping"),
         [](HUB &) -> QWidget * { return new PingPage; }},
        {Icons::Name::EventNote, QStringLiteral("eventLog"), QStringLiteral("EventLog"),
         [](HUB &) -> QWidget * { return new DebugView; }},
    };
    return table;
}

QWidget *createPage(int index, HUB &hub)
{
    // An index such as -1 or 5 yields a null pointer rather than a call on a missing row, so
    // callers must check the result.
    if (index < 0 || index >= pageTable().size())
        return nullptr;
    return pageTable().at(index).create(hub);
}
