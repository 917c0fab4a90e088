// The ping page's readers of the system's network information: the output of "ipconfig /all", Linux's
// /proc/net/route, macOS's "route -n get default" and resolv.conf, and the summary made from them.
#include "fuzz_input.h"
#include "net_tools/ip_config.h"

#include <QRegularExpression>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const IpConfigSummary fromIpconfig = IpConfig::parseIpconfigAll(text);
    if (fromIpconfig.lines().size() != 5)
        fuzzFailure("the summary has five lines", text.toUtf8(), {});

    IpConfig::SystemSources sources;
    sources.hostName = text.left(64);
    const IpConfig::DefaultRoute linuxRoute = IpConfig::parseProcNetRoute(text);
    const IpConfig::DefaultRoute macRoute = IpConfig::parseRouteGetDefault(text);
    sources.defaultInterface =
        linuxRoute.interfaceName.isEmpty() ? macRoute.interfaceName : linuxRoute.interfaceName;
    sources.defaultGateway = linuxRoute.gateway.isEmpty() ? macRoute.gateway : linuxRoute.gateway;
    sources.resolvConf = text;
    const QStringList servers = IpConfig::nameServers(text);
    // Interfaces named after the first words of the text, so that the default route can name one of them.
    // Only ten are needed; splitting a long text into all its words took a tenth of the target's time.
    static const QRegularExpression word(QStringLiteral("\\S+"));
    QStringList words;
    for (auto it = word.globalMatch(text); it.hasNext() && words.size() < 10;)
        words << it.next().captured();
    for (int i = 0; i < words.size() && i < 8; ++i) {
        IpConfig::Interface interface;
        interface.name = words.at(i);
        interface.up = i % 2 == 0;
        interface.loopback = i % 3 == 0;
        interface.ipv4Address = words.value(i + 1);
        interface.subnetMask = words.value(i + 2);
        sources.interfaces << interface;
    }
    const IpConfigSummary summary = IpConfig::summarize(sources);
    if (summary.lines().size() != 5)
        fuzzFailure("the summary has five lines", text.toUtf8(), {});
    for (const QString &server : servers) {
        if (server.isEmpty())
            fuzzFailure("a name server is never empty", text.toUtf8(), {});
    }
    return 0;
}
