#pragma once

#include "locking/lock.h"
#include "miner/miner.h"

#include <QString>

#include <optional>

// The one kind of miner: a miner that runs the maker's QuarnOS firmware and its HTTP API.
class MinerQuarnOS : public Miner
{
    Q_OBJECT
public:
    // Makes the miner and starts its first refresh at once, without waiting for it.
    static std::shared_ptr<MinerQuarnOS> create(QUrl baseUri);

    QString kindName() const override { return QStringLiteral("MinerQuarnOS"); }
    int kindKey() const override { return 1; }

    const std::optional<QString> &token() const { return m_token; }

    QCoro::Task<> refresh() override;
    QCoro::Task<> acquire() override;
    void release() override;
    QCoro::Task<bool> update(QString password, QString version) override;

private:
    explicit MinerQuarnOS(QUrl baseUri);

    QCoro::Task<QString> requestToken(QString password);
    // ... the installation's private steps (getUpdateAsFileInfo, getUpdateAsBytes, sendUpdate)

    std::optional<QString> m_token;
    Lock m_lock;
};
