#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

class QObject;

// The five lines of the address configuration that the ping tool shows: host name, IPv4 address, subnet
// mask, default gateway and DNS servers. A value never found is an empty text.
struct IpConfigSummary
{
    QString hostName;
    QString ipv4Address;
    QString subnetMask;
    QString defaultGateway;
    QString dnsServers;

    // The five values in the order shown.
    QStringList lines() const { return {hostName, ipv4Address, subnetMask, defaultGateway, dnsServers}; }
};

namespace IpConfig {

// The five lines of Windows' "ipconfig /all". Each line is tested for the labels "Host Name", "DNS Servers",
// "IPv4 Address", "Subnet Mask" and "Default Gateway", in that order, anywhere in the line and with their
// case; the first label found takes the whole line, white space (carriage returns included) trimmed from
// both ends. A later line replaces an earlier one, so with several adapters the last adapter's line is
// kept; continuation lines (a second DNS server) are not taken.
IpConfigSummary parseIpconfigAll(const QString &output);

// One network interface of the system, as the summary needs it.
struct Interface
{
    QString name;
    bool up = false;
    bool loopback = false;
    QString ipv4Address; // empty when the interface has none
    QString subnetMask;
};

// What the system itself says, where there is no ipconfig (Linux, macOS).
struct SystemSources
{
    QString hostName;
    QList<Interface> interfaces;
    QString resolvConf;       // the text of /etc/resolv.conf
    QString defaultInterface; // the interface of the default route, when known
    QString defaultGateway;   // the gateway of the default route, when known
};

// The gateway and interface of the default route in the text of Linux's /proc/net/route (the route with
// destination 0 and the gateway flag; the lowest metric when there are several).
struct DefaultRoute
{
    QString interfaceName;
    QString gateway;
};
DefaultRoute parseProcNetRoute(const QString &text);
// The same from the output of macOS's "route -n get default" ("gateway:" and "interface:" lines).
DefaultRoute parseRouteGetDefault(const QString &text);
// The "nameserver" addresses of a resolv.conf text, in order.
QStringList nameServers(const QString &resolvConf);

// The five lines in the form ipconfig writes them ("Host Name . . . : value"): the address, mask and
// gateway of the default route's interface (or else of the first interface that is up, not the loopback,
// and has an IPv4 address), and every name server.
IpConfigSummary summarize(const SystemSources &sources);

// Reads the sources from the system: QNetworkInterface, /etc/resolv.conf and the default route
// (/proc/net/route on Linux, "route -n get default" on macOS, run with `owner` as its parent).
QCoro::Task<SystemSources> readSystemSources(QObject *owner);

} // namespace IpConfig
