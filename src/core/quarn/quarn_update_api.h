#pragma once

#include "quarn/quarn_update.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QStringList>
#include <QUrl>
#include <QUrlQuery>

#include <optional>

// The maker's update catalogue, "/updater/updater.php" on the update host (Endpoints::updateBaseUrl).
// Requests carry "Accept: application/json" and "User-Agent: QuarnHUB/1.0"; nothing goes to the event log.
class QuarnUpdateAPI
{
public:
    // The releases that can be installed on a miner of that model, platform and installation type.
    // Callers that ask for the same three while a request for them runs share its answer (or failure).
    // Fails with "[" + address + "] server returned " + code on any status but 200, with the decoding
    // failure on a malformed answer, and with the client's failure when nothing answers.
    static QCoro::Task<QList<QuarnUpdate>> getAvailableUpdates(QString minerName, QString platform,
                                                               QString installationType);
    // Every release version of the catalogue, in its order.
    static QCoro::Task<QStringList> getAvailableVersions();

    // When nothing answers (refused, unknown host, no answer within the deadline, TLS refused), the
    // questions above fail with this text: "Could not reach the update service at https://host: why".
    static QString unreachableText(const QString &reason);
    // The failure of the last question about that model, platform and installation type, none once one
    // was answered: why a miner of that kind lists no release.
    static std::optional<QString> lastFailureFor(const QString &minerName, const QString &platform,
                                                 const QString &installationType);

    // The catalogue address with its query, form-encoded (space as "+", an empty value as the key alone).
    static QUrl catalogueUrl(const QList<QPair<QString, QString>> &query);
    static QByteArray formEncode(const QList<QPair<QString, QString>> &query);
};
