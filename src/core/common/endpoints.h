#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

// Where the application's outside services live. The hosts are constants of the build; for tests and
// private deployments the environment overrides them:
//   QUARNHUB_UPDATE_URL          https://host[:port] of the maker's update service
//   QUARNHUB_DOWNLOAD_URL        https://host[:port] of the installer download
//   QUARNHUB_MONITORING_URL      wss://host[:port]/ws/ used for every monitoring server code
//   QUARNHUB_MONITORING_WEB_URL  https://host[:port] of the connection guide
//   QUARNHUB_CA_FILE             PEM file of extra trusted CA certificates
//   QUARNHUB_DATA_DIR            the application's data folder
// An override with another scheme than https (wss for the monitoring link) is refused: the getter
// throws a Failure whose message names the variable and what it must look like.
namespace Endpoints {

QUrl updateBaseUrl();
QUrl downloadBaseUrl();
// The monitoring endpoint for a server code: "ru1"/"ru2" R, "fr" F, "me" M, anything else D.
QUrl monitoringUrl(const QString &serverCode);
QUrl monitoringWebUrl();
// The data folder (preferences, cache index); created if missing.
QString dataDir();

// Every refused override, as the messages the getters would throw; empty when all are usable.
QStringList overrideErrors();

// Adds the certificates of QUARNHUB_CA_FILE to the default TLS configuration, once. Returns an error
// message when the file is set but holds no certificate; empty otherwise.
QString installExtraCaCertificates();

} // namespace Endpoints
