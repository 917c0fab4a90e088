// Frames of the monitoring service as they arrive on a monitored miner's link: any text at all, handled
// by the monitor as in the window (its commands carried out against a fake miner, firmware updates
// against the fake update service), with the console captured. Rule: the operator's API key and the
// miner password never reach the console unless the frame itself carried them.
#include "fuzz_input.h"
#include "monitor_harness.h"

#include <QCoreApplication>

#include <cstdio>

namespace {

// A slice of 127.0.0.0/8 that no test executable uses: the fuzz target's own fake miner.
constexpr int kSlice = 200;
MonitorHarness *s_harness = nullptr;
QString s_ip;

bool openLink()
{
    MonitorHarness &h = *s_harness;
    if (h.service.openLinkCount() == 1 && h.monitorOpenLinks() == 1)
        return true;
    // A frame that closed the link: the reconnection runs on the virtual clock.
    for (int i = 0; i < 20 && !(h.service.openLinkCount() == 1 && h.monitorOpenLinks() == 1); ++i) {
        h.clock.advance(std::chrono::seconds(10));
        MonitorHarness::waitFor([&] { return h.service.openLinkCount() == 1 && h.monitorOpenLinks() == 1; },
                                200);
    }
    return h.service.openLinkCount() == 1 && h.monitorOpenLinks() == 1;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    s_harness = new MonitorHarness(kSlice);
    const QString problem = s_harness->prepare();
    if (!problem.isEmpty())
        qFatal("monitoring frames: %s", qPrintable(problem));
    FakeMinerConfig config;
    config.uploadDelayMs = 0;
    s_harness->addMiner(1, config);
    s_ip = loopbackAddress(kSlice, 1).toString();
    s_harness->startMonitor().addDevice(s_ip);
    if (!openLink())
        qFatal("monitoring frames: the link did not open");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    MonitorHarness &h = *s_harness;
    if (!openLink())
        return 0;
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    h.console.clear();
    const int link = h.service.openLinks().constFirst();
    h.service.sendText(link, QString::fromUtf8(bytes));
    // Every frame leaves at least its own console line; a command's calls to the miner end soon after.
    MonitorHarness::waitFor([&] { return !h.console.isEmpty(); }, 2000);
    QTest::qWait(0);
    if (qEnvironmentVariableIsSet("QUARNHUB_FUZZ_VERBOSE"))
        std::fprintf(stderr, "%s\n", qPrintable(h.console.join(u'\n')));
    const MonitorTestSettings settings;
    for (const QString &line : std::as_const(h.console)) {
        if (line.contains(settings.apiKey) && !bytes.contains(settings.apiKey.toUtf8()))
            fuzzFailure("the API key never reaches the console", bytes, line.toUtf8());
        if (line.contains(QStringLiteral("\"admin\"")) && !bytes.contains("admin"))
            fuzzFailure("the miner password never reaches the console", bytes, line.toUtf8());
    }
    h.service.clearFrames();
    return 0;
}
