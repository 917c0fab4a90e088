/*
 * Produces the five ipconfig-style lines for the ping tool from one of two sources. On Windows,
 * parseIpconfigAll() scans "ipconfig /all" text. On other systems, readSystemSources() gathers the
 * host name, interfaces, resolv.conf and the default route. The route comes from parsing
 * /proc/net/route on Linux, or from running "route -n get default" on macOS. summarize() then
 * picks an interface and labels each value in ipconfig's padded form. The parsers are pure
 * functions on text. Only readSystemSources() touches the system.
 */
#include "net_tools/ip_config.h"

#include "net_tools/system_program.h"

#include <QFile>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QRegularExpression>
#include <QSysInfo>
#include <QtEndian>

#include <limits>

namespace IpConfig {

namespace {

// The labels as ipconfig pads them, so that both sources read alike.
const QString kHostNameLabel = QStringLiteral("Host Name . . . . . . . . . . . . : ");
const QString kIpv4Label = QStringLiteral("IPv4 Address. . . . . . . . . . . : ");
const QString kSubnetMaskLabel = QStringLiteral("Subnet Mask . . . . . . . . . . . : ");
const QString kGatewayLabel = QStringLiteral("Default Gateway . . . . . . . . . : ");
const QString kDnsLabel = QStringLiteral("DNS Servers . . . . . . . . . . . : ");

QString labelled(const QString &label, const QString &value)
{
    // A value that is missing stays empty, with no label, so that an unknown value is still an
    // empty text as IpConfigSummary promises.
    return value.isEmpty() ? QString() : label + value;
}

QString readText(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // An unreadable file gives empty text, and at most 256 KiB is read, which is far more than
    // resolv.conf or the route table needs.
    return QString::fromLocal8Bit(file.read(256 * 1024));
}

} // namespace

IpConfigSummary parseIpconfigAll(const QString &output)
{
    IpConfigSummary summary;
    // Lines are split on '\n' only; the trimmed() calls below remove the '\r' of Windows line
    // ends.
    const QStringList lines = output.split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        if (line.contains(QLatin1String("Host Name")))
            summary.hostName = line.trimmed();
        else if (line.contains(QLatin1String("DNS Servers")))
            summary.dnsServers = line.trimmed();
        else if (line.contains(QLatin1String("IPv4 Address")))
            summary.ipv4Address = line.trimmed();
        else if (line.contains(QLatin1String("Subnet Mask")))
            summary.subnetMask = line.trimmed();
        else if (line.contains(QLatin1String("Default Gateway")))
            summary.defaultGateway = line.trimmed();
    }
    return summary;
}

DefaultRoute parseProcNetRoute(const QString &text)
{
    constexpr quint32 kGatewayFlag = 0x2;
    DefaultRoute best;
    qint64 bestMetric = std::numeric_limits<qint64>::max();
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    // Fields: 0 interface, 1 destination, 2 gateway, 3 flags and 6 metric, all but the metric in
    // hex. The header line starts with "Iface" and is skipped, as are lines too short to hold a
    // metric.
    const QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &line : lines) {
        const QStringList fields = line.split(blanks, Qt::SkipEmptyParts);
        if (fields.size() < 8 || fields.at(0) == QLatin1String("Iface"))
            continue;
        bool ok = false;
        const quint32 destination = fields.at(1).toUInt(&ok, 16);
        if (!ok || destination != 0)
            continue;
        const quint32 gateway = fields.at(2).toUInt(&ok, 16);
        // Flags are parsed without a check, since a bad field reads as 0 and then fails the
        // gateway flag test.
        const quint32 flags = fields.at(3).toUInt(nullptr, 16);
        const qint64 metric = fields.at(6).toLongLong();
        // `ok` here is the gateway's parse. The comparison is strict, so when two routes share the
        // lowest metric, the first one listed wins.
        if (!ok || !(flags & kGatewayFlag) || metric >= bestMetric)
            continue;
        // The kernel prints the address's bytes, in network order, as one number of this machine's order.
        uchar bytes[4];
        qToUnaligned<quint32>(gateway, bytes);
        best.interfaceName = fields.at(0);
        best.gateway = QStringLiteral("%1.%2.%3.%4").arg(bytes[0]).arg(bytes[1]).arg(bytes[2]).arg(bytes[3]);
        bestMetric = metric;
    }
    return best;
}

DefaultRoute parseRouteGetDefault(const QString &text)
{
    DefaultRoute route;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        const QString trimmed = line.trimmed();
        // The offsets 8 and 10 are the lengths of "gateway:" and "interface:". If a label repeats,
        // the later line wins.
        if (trimmed.startsWith(QLatin1String("gateway:")))
            route.gateway = trimmed.mid(8).trimmed();
        else if (trimmed.startsWith(QLatin1String("interface:")))
            route.interfaceName = trimmed.mid(10).trimmed();
    }
    return route;
}

QStringList nameServers(const QString &resolvConf)
{
    QStringList servers;
    const QStringList lines = resolvConf.split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        // simplified() turns tabs and runs of spaces into single spaces. Only the first address
        // after "nameserver" is taken, and commented-out lines do not match.
        const QStringList fields = line.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (fields.size() >= 2 && fields.at(0) == QLatin1String("nameserver"))
            servers << fields.at(1);
    }
    return servers;
}

IpConfigSummary summarize(const SystemSources &sources)
{
    const Interface *chosen = nullptr;
    for (const Interface &candidate : sources.interfaces) {
        // The default route's interface is used only when one is known and it has an IPv4 address.
        if (!sources.defaultInterface.isEmpty() && candidate.name == sources.defaultInterface &&
            !candidate.ipv4Address.isEmpty()) {
            chosen = &candidate;
            break;
        }
    }
    if (!chosen) {
        // The fallback takes the first interface, in the system's order, that is up and running,
        // is not a loopback, and has an IPv4 address.
        for (const Interface &candidate : sources.interfaces) {
            if (candidate.up && !candidate.loopback && !candidate.ipv4Address.isEmpty()) {
                chosen = &candidate;
                break;
            }
        }
    }
    IpConfigSummary summary;
    summary.hostName = labelled(kHostNameLabel, sources.hostName);
    // With no interface chosen, the address and mask lines stay empty, but the host name, gateway
    // and DNS lines are still filled.
    if (chosen) {
        summary.ipv4Address = labelled(kIpv4Label, chosen->ipv4Address);
        summary.subnetMask = labelled(kSubnetMaskLabel, chosen->subnetMask);
    }
    summary.defaultGateway = labelled(kGatewayLabel, sources.defaultGateway);
    // The servers go on one line separated by ", ". With no nameserver lines, the joined text is
    // empty and so is the DNS line.
    summary.dnsServers = labelled(kDnsLabel, nameServers(sources.resolvConf).join(QStringLiteral(", ")));
    return summary;
}

QCoro::Task<SystemSources> readSystemSources(QObject *owner)
{
    SystemSources sources;
    sources.hostName = QSysInfo::machineHostName();
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &system : interfaces) {
        Interface entry;
        entry.name = system.name();
        // An interface counts as up only when it is both administratively up and running.
        entry.up = system.flags().testFlag(QNetworkInterface::IsUp) &&
                   system.flags().testFlag(QNetworkInterface::IsRunning);
        entry.loopback = system.flags().testFlag(QNetworkInterface::IsLoopBack);
        const QList<QNetworkAddressEntry> addresses = system.addressEntries();
        for (const QNetworkAddressEntry &address : addresses) {
            // Only the first IPv4 entry of each interface is kept, together with its own netmask.
            if (address.ip().protocol() != QAbstractSocket::IPv4Protocol)
                continue;
            entry.ipv4Address = address.ip().toString();
            entry.subnetMask = address.netmask().toString();
            break;
        }
        sources.interfaces.append(entry);
    }
    sources.resolvConf = readText(QStringLiteral("/etc/resolv.conf"));

    DefaultRoute route;
#if defined(Q_OS_LINUX)
    route = parseProcNetRoute(readText(QStringLiteral("/proc/net/route")));
#elif defined(Q_OS_MACOS)
    try {
        const QStringList arguments{QStringLiteral("-n"), QStringLiteral("get"), QStringLiteral("default")};
        const ProgramOutput output = co_await SystemProgram::run(QStringLiteral("route"), arguments, owner);
        route = parseRouteGetDefault(output.standardOutput);
    } catch (const std::exception &) {
        // No route program: the gateway line stays empty, the other four are still worth showing.
    }
#endif
    // Marks `owner` as used for builds where only the macOS branch uses it.
    Q_UNUSED(owner);
    // On other systems, or when the route could not be read, these stay empty, and summarize()
    // falls back to the first usable interface.
    sources.defaultInterface = route.interfaceName;
    sources.defaultGateway = route.gateway;
    co_return sources;
}

} // namespace IpConfig
