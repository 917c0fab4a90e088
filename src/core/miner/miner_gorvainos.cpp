#include "miner/miner_gorvainos.h"

#include "common/detached.h"
#include "common/failure.h"
#include "event_log/event_log.h"
#include "quarn/quarn_update_api.h"
#include "settings/preference_store.h"

#include <QJsonObject>

namespace {

const QString kRefreshSource = QStringLiteral("MinerQuarnOS.refresh");
const QString kUpdateSource = QStringLiteral("MinerQuarnOS.update");

} // namespace

MinerQuarnOS::MinerQuarnOS(QUrl baseUri)
    : Miner(baseUri), m_client(MinerClient::create(std::move(baseUri), MinerClient::Records::EventLog))
{}

std::shared_ptr<MinerQuarnOS> MinerQuarnOS::create(QUrl baseUri, TcpSocketPtr connection)
{
    std::shared_ptr<MinerQuarnOS> miner(new MinerQuarnOS(std::move(baseUri)));
    detached(miner->refreshOver(std::move(connection)),
             QStringLiteral("Refresh of Miner ") + miner->m_baseUri.toString());
    return miner;
}

void MinerQuarnOS::setStatus(bool hasProgress, std::optional<double> progress, std::optional<bool> hasSuccess,
                             std::optional<bool> hasError)
{
    m_status.set(hasProgress, progress, hasSuccess, hasError);
    Q_EMIT changed();
}

QCoro::Task<> MinerQuarnOS::refresh()
{
    return refreshOver(TcpSocketPtr());
}

QCoro::Task<> MinerQuarnOS::refreshOver(TcpSocketPtr connection)
{
    const auto self = shared_from_this(); // the fleet may drop this miner while the answers are awaited
    EventLog &log = EventLog::instance();
    try {
        const HttpResponse response = co_await m_client->information(std::move(connection));
        const QJsonObject info = m_client->informationObject(response);
        QStringList infos = MinerClient::informationTexts(info);
        const QString model = infos.at(0);
        const QString platform = infos.at(1);
        const QString installType = infos.at(2);

        // Emptied and refilled without a wait in between: no reader sees a partial list.
        m_infos = std::move(infos);
        // Read last: a version of another type fails the refresh with the information already taken.
        m_fwVersion = MinerClient::firmwareVersion(info);
        Q_EMIT changed();

        QList<QuarnUpdate> updates =
            co_await QuarnUpdateAPI::getAvailableUpdates(model, platform, installType);
        m_updates = std::move(updates);
        Q_EMIT changed();
    } catch (const std::exception &failure) {
        log.error(QStringLiteral("Failed to refresh Miner ") + m_baseUri.toString() + QStringLiteral(": ") +
                      failureText(failure),
                  kRefreshSource);
    }
    finishRefresh();
}

QCoro::Task<QString> MinerQuarnOS::requestToken(QString password)
{
    const auto self = shared_from_this();
    // The request body (the password) is not recorded; the log masks the token of the answer.
    QString token = co_await m_client->login(password);
    co_return token;
}

QCoro::Task<> MinerQuarnOS::acquire()
{
    const auto self = shared_from_this();
    co_await m_lock.acquire();
}

void MinerQuarnOS::release()
{
    m_lock.release();
}

QCoro::Task<bool> MinerQuarnOS::update(QString password, QString version)
{
    const auto self = shared_from_this();
    EventLog &log = EventLog::instance();

    // The release chosen now is kept, even if a refresh replaces the list meanwhile.
    std::optional<QuarnUpdate> release;
    for (const QuarnUpdate &candidate : m_updates) {
        if (candidate.version() == version) {
            release = candidate;
            break;
        }
    }
    if (!release) {
        log.info(QStringLiteral("No update available for version ") + version + QLatin1Char('.'),
                 kUpdateSource);
        co_return false;
    }

    try {
        setStatus(false, 0.0, false, false);
        if (!m_client->token())
            co_await requestToken(password);
        const CachedFile file = co_await getUpdateAsFileInfo(*release);
        // The cache keeps the file in place while the upload reads it.
        const QuarnUpdateCache::Pin pin = QuarnUpdateCache::instance().pin(file.path);
        log.info(QStringLiteral("Update ") + release->toString() + QStringLiteral(" fetched from ") +
                     file.source + QLatin1Char('.'),
                 kUpdateSource);
        setStatus(true, 0.5);
        // A miner that rebooted since our login has dropped its token: the client logs in once more with
        // the password of this update and sends once more.
        m_client->setRenewalPassword([password]() -> std::optional<QString> { return password; });
        co_await sendUpdate(file.path);
    } catch (const std::exception &error) {
        log.error(QStringLiteral("Update installation failed on Miner ") + m_baseUri.toString() +
                      QStringLiteral(": ") + failureText(error),
                  kUpdateSource);
        m_lastFailure = reasonText(error); // shown on the miner's row with the failed status below
        setStatus(true, std::nullopt, std::nullopt, true);
        // A refused password is the caller's to report, from the first login or a renewed one; every
        // other failure ends here.
        const auto *failure = dynamic_cast<const Failure *>(&error);
        if (failure && !failure->isBare() && failure->message() == MinerClient::kWrongPassword)
            throw;
        co_return false;
    }
    log.info(QStringLiteral("Update installation succeeded on Miner ") + m_baseUri.toString() +
                 QLatin1Char('.'),
             kUpdateSource);
    co_return true;
}

QCoro::Task<CachedFile> MinerQuarnOS::getUpdateAsFileInfo(QuarnUpdate release)
{
    const auto self = shared_from_this();
    // Shared with the event handler, which must not point into this frame.
    const auto file = std::make_shared<std::optional<CachedFile>>();
    const std::weak_ptr<Miner> weakSelf = self;
    // A named handler: GCC 12 loses the captures of a lambda made inside a co_await expression when the
    // awaited task completes without suspending (a fresh file from the cache).
    const std::function<void(const CacheEvent &)> onEvent = [file, weakSelf](const CacheEvent &event) {
        if (const auto *cached = std::get_if<CachedFile>(&event)) {
            *file = *cached; // a fresh download replaces a stale copy delivered before it
            return;
        }
        const auto &progress = std::get<DownloadProgress>(event);
        // Only a known, consistent total gives a percentage (and never a division by zero).
        if (!progress.total || *progress.total <= 0 || progress.received > *progress.total)
            return;
        if (const auto miner = std::static_pointer_cast<MinerQuarnOS>(weakSelf.lock()))
            miner->setStatus(true, double(progress.received) / double(*progress.total) / 2.0);
    };
    co_await QuarnUpdateCache::instance().fetch(release.url(), onEvent);
    if (!*file)
        throw Failure::bare(QStringLiteral("cache returned no result"));
    co_return **file;
}

QCoro::Task<> MinerQuarnOS::sendUpdate(QString filePath)
{
    const auto self = shared_from_this();
    // Read at upload time, so that a change in the settings applies to the next miner at once.
    PreferenceStore *store = co_await PreferenceStore::instance();
    const bool keepSettings = store->getBool(QStringLiteral("keep_settings")).value_or(true);

    setStatus(false, 0.75);
    const HttpResponse response = co_await m_client->uploadFirmware(filePath, keepSettings);
    MinerClient::checkInstalled(response);
    setStatus(true, 1.0, true);
}
