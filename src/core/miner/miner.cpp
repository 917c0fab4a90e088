/*
 * Gives an installation's status its words and supplies what every miner kind shares: the fleet
 * order, a hash matching it, failure recording and the refresh count. compare and hash both read a
 * host that parses as an IP address by its bytes and any other host as text, so addresses written
 * the same way order and hash alike.
 */
#include "miner/miner.h"

#include "common/failure.h"
#include "miner/miner_gorvainos.h"
#include "miner/miner_scan_range.h"

#include <QHash>
#include <QHostAddress>

#include <cmath>

namespace {

// Folds any difference to -1, 0 or 1, e.g. sign(-7) is -1, so compare returns only those three
// values.
int sign(int value)
{
    return (value > 0) - (value < 0);
}

} // namespace

void MinerStatus::set(bool hasProgress, std::optional<double> progress, std::optional<bool> hasSuccess,
                      std::optional<bool> hasError)
{
    this->hasProgress = hasProgress;
    if (progress)
        this->progress = *progress;
    if (hasSuccess)
        this->hasSuccess = *hasSuccess;
    if (hasError)
        this->hasError = *hasError;
}

QString MinerStatus::percentText(double progress)
{
    // The tiny tolerance keeps 0.29 at 29% although 0.29 * 100 is 28.999... in binary.
    const double percent = std::floor(progress * 100.0 + 1e-9);
    // A full 1.0 gives "100%".
    return QString::number(qint64(percent)) + QLatin1Char('%');
}

QString MinerStatus::text() const
{
    // Success or failure is only appended, so "29%, failed" keeps the progress where it stopped.
    QString text = hasProgress ? percentText(progress) : QStringLiteral("in progress");
    if (hasError)
        text += QStringLiteral(", failed");
    else if (hasSuccess)
        text += QStringLiteral(", succeeded");
    return text;
}

Miner::Miner(QUrl baseUri) : m_baseUri(std::move(baseUri)), m_name(m_baseUri.host()) {}

int Miner::compare(const Miner &a, const Miner &b)
{
    // Kind decides first; hosts, ports and paths are reached only between miners of equal kindKey.
    if (const int kinds = sign(a.kindKey() - b.kindKey()))
        return kinds;
    if (!dynamic_cast<const MinerQuarnOS *>(&b))
        return 0;

    const QString hostA = a.m_baseUri.host();
    const QString hostB = b.m_baseUri.host();
    const QHostAddress addressA(hostA);
    const QHostAddress addressB(hostB);
    int hosts = 0;
    if (!addressA.isNull() && !addressB.isNull())
        hosts = InternetAddressUtils::compare(addressA, addressB);
    else
        hosts = hostA.compare(hostB);
    if (hosts)
        return sign(hosts);

    // QUrl::port() is -1 when the URI names no port, so a miner on the default port sorts before
    // any explicit port.
    if (const int ports = sign(a.m_baseUri.port() - b.m_baseUri.port()))
        return ports;
    if (const int schemes = a.m_baseUri.scheme().compare(b.m_baseUri.scheme()))
        return sign(schemes);
    return sign(a.m_baseUri.path().compare(b.m_baseUri.path()));
}

size_t Miner::hash(const Miner &miner)
{
    // Hosts that parse as addresses compare by their bytes, so they hash by their bytes too.
    const QString host = miner.m_baseUri.host();
    const QHostAddress address(host);
    const size_t hostHash = address.isNull() ? qHash(host) : qHash(InternetAddressUtils::rawBytes(address));
    return qHashMulti(0, miner.kindKey(), hostHash, miner.m_baseUri.port(), miner.m_baseUri.scheme(),
                      miner.m_baseUri.path());
}

QString Miner::toString() const
{
    return kindName() + QLatin1Char('@') + m_baseUri.toString();
}

void Miner::recordFailure(const QString &reason)
{
    m_lastFailure = reason;
    // hasError outranks hasSuccess in text(), so the row reads ", failed" even after a success.
    m_status.hasError = true;
    Q_EMIT changed();
}

QString Miner::reasonText(const std::exception &error)
{
    if (const auto *failure = dynamic_cast<const Failure *>(&error))
        return failure->message();
    return failureText(error);
}

void Miner::finishRefresh()
{
    // Counted before the signal, so a refreshEnded listener already sees hasRefreshed() true.
    ++m_refreshesEnded;
    Q_EMIT refreshEnded();
}
