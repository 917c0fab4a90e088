// The process that tst_kill_at_any_moment kills: it saves settings and downloads release files into the
// cache, over and over, as the window and quarnhub-cli do. The data folder, the temporary folder (the
// cache's files), the update service and its CA come from the environment; the addresses to download are
// the arguments. With --once it makes one round and ends, so that the test can show that a new process
// takes over whatever a killed one left.
#include "common/endpoints.h"
#include "quarn/quarn_update_cache.h"
#include "settings/preference_store.h"
#include "settings/settings.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTextStream>

#include <QCoro/QCoroTask>

namespace {

// Settings are saved in bursts, as the settings screen saves all ten together.
QCoro::Task<bool> saveSettings(std::shared_ptr<Settings> settings, int round)
{
    std::vector<QCoro::Task<bool>> writes;
    writes.push_back(settings->setScanBatchSize(round));
    writes.push_back(settings->setSoftwareVersion(QStringLiteral("round-%1").arg(round)));
    writes.push_back(settings->setApiKey(QStringLiteral("key-%1").arg(round)));
    writes.push_back(settings->store()->setString(Settings::kMonitoredMinersKey,
                                                  QStringLiteral("[\"127.0.0.%1\"]").arg(round % 250 + 1)));
    bool ok = true;
    for (auto &write : writes)
        ok = co_await std::move(write) && ok;
    co_return ok;
}

void ignoreEvent(const CacheEvent &) {}

QCoro::Task<bool> download(QString url)
{
    std::function<void(const CacheEvent &)> onEvent = ignoreEvent;
    try {
        co_await QuarnUpdateCache::instance().fetch(url, onEvent);
        co_return true;
    } catch (const std::exception &error) {
        QTextStream(stderr) << "download failed: " << error.what() << Qt::endl;
        co_return false;
    }
}

QCoro::Task<int> run(QStringList urls, bool once)
{
    const auto settings = co_await Settings::getInstance();
    QTextStream(stdout) << "ready" << Qt::endl; // the test may now aim its kill at the work itself
    QElapsedTimer elapsed;
    elapsed.start();
    // Bounded whatever happens: the test kills it long before.
    for (int round = 1; round <= 10000 && elapsed.elapsed() < 20000; ++round) {
        if (!co_await saveSettings(settings, round)) {
            QTextStream(stderr) << "saving failed: " << settings->store()->lastError() << Qt::endl;
            co_return 3;
        }
        QTextStream(stdout) << "saved " << round << Qt::endl;
        if (!co_await download(urls.at(round % urls.size())))
            co_return 4;
        QTextStream(stdout) << "fetched " << round << Qt::endl;
        if (once)
            break;
    }
    co_return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (const QString problem = Endpoints::installExtraCaCertificates(); !problem.isEmpty()) {
        QTextStream(stderr) << problem << Qt::endl;
        return 2;
    }
    QStringList urls = app.arguments().mid(1);
    const bool once = urls.removeAll(QStringLiteral("--once")) > 0;
    if (urls.isEmpty())
        return 2;
    try {
        return QCoro::waitFor(run(urls, once));
    } catch (const std::exception &error) {
        QTextStream(stderr) << error.what() << Qt::endl;
        return 5;
    }
}
