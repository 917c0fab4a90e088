#pragma once

#include "common/tcp_check.h"
#include "locking/lock.h"
#include "miner/miner.h"
#include "miner/miner_client.h"
#include "quarn/quarn_update_cache.h"

#include <QString>

#include <optional>

// The one kind of miner: a miner that runs the maker's QuarnOS firmware and its HTTP API.
class MinerQuarnOS : public Miner
{
    Q_OBJECT
public:
    // Makes the miner and starts its first refresh at once, without waiting for it; that refresh reads the
    // information on `connection` when the probe left one open.
    static std::shared_ptr<MinerQuarnOS> create(QUrl baseUri, TcpSocketPtr connection = {});

    QString kindName() const override { return QStringLiteral("MinerQuarnOS"); }
    int kindKey() const override { return 1; }

    const std::optional<QString> &token() const { return m_client->token(); }

    QCoro::Task<> refresh() override;
    QCoro::Task<> acquire() override;
    void release() override;
    QCoro::Task<bool> update(QString password, QString version) override;

private:
    explicit MinerQuarnOS(QUrl baseUri);

    QCoro::Task<> refreshOver(TcpSocketPtr connection);

    // Logs in with the miner password and completes with the token the miner hands out.
    QCoro::Task<QString> requestToken(QString password);
    // The installation's steps: the release file from the firmware cache (downloading it if needed), and
    // the upload to the miner, streamed from that file.
    QCoro::Task<CachedFile> getUpdateAsFileInfo(QuarnUpdate release);
    // Uploads the file, streamed from the cache; the miner's client renews a token the miner dropped.
    QCoro::Task<> sendUpdate(QString filePath);

    // Changes the status and tells the listeners.
    void setStatus(bool hasProgress, std::optional<double> progress = {}, std::optional<bool> hasSuccess = {},
                   std::optional<bool> hasError = {});

    // Every call of the firmware API goes through it; it keeps the token for the life of this miner.
    std::shared_ptr<MinerClient> m_client;
    Lock m_lock;
};
