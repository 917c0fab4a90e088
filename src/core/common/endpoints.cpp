/*
 * Resolves where the outside services and the data folder are, taking each from an environment
 * variable when it is set and otherwise from constants of the build. readOverride is the one check
 * shared by every URL getter and by overrideErrors: an unset variable gives an invalid URL, which
 * means "use the default", while a malformed address or one with the wrong scheme throws a general
 * Failure. overrideErrors runs that same check on all four overrides, so a caller can report every
 * refusal before any getter throws. The extra CA certificates are installed at most once per
 * process, and every call returns the result of that first run.
 */
#include "common/endpoints.h"

#include "common/build_config.h"
#include "common/failure.h"

#include <QDir>
#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QStandardPaths>

namespace {

// One overridable address: its variable, the scheme its URL must have, and the form the refusal
// message shows.
struct Override
{
    const char *variable;
    const char *scheme;
    const char *example;
};

constexpr Override kUpdate{"QUARNHUB_UPDATE_URL", "https", "https://host[:port]"};
constexpr Override kDownload{"QUARNHUB_DOWNLOAD_URL", "https", "https://host[:port]"};
constexpr Override kMonitoring{"QUARNHUB_MONITORING_URL", "wss", "wss://host[:port]/ws/"};
constexpr Override kMonitoringWeb{"QUARNHUB_MONITORING_WEB_URL", "https", "https://host[:port]"};

// The override's URL, or an invalid URL when the variable is not set; throws when it is refused.
QUrl readOverride(const Override &o)
{
    // The value is trimmed first, so a variable that holds only spaces counts as unset.
    const QString text = qEnvironmentVariable(o.variable).trimmed();
    if (text.isEmpty())
        return {};
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || url.scheme() != QLatin1String(o.scheme)) {
        throw Failure::general(QStringLiteral("%1 is refused: \"%2\" is not a %3 address; use %4")
                                   .arg(QLatin1String(o.variable), text,
                                        QString::fromLatin1(o.scheme).toUpper(), QLatin1String(o.example)));
    }
    return url;
}

QUrl withDefault(const Override &o, const char *host, const char *path = "")
{
    const QUrl url = readOverride(o);
    if (url.isValid())
        return url;
    return QUrl(
        QStringLiteral("%1://%2%3").arg(QLatin1String(o.scheme), QLatin1String(host), QLatin1String(path)));
}

} // namespace

namespace Endpoints {

QUrl updateBaseUrl()
{
    return withDefault(kUpdate, QUARNHUB_UPDATE_HOST);
}

QUrl downloadBaseUrl()
{
    return withDefault(kDownload, QUARNHUB_DOWNLOAD_HOST);
}

QUrl monitoringUrl(const QString &serverCode)
{
    const QUrl url = readOverride(kMonitoring);
    if (url.isValid())
        return url;
    // The default host depends on the server code and the path is always "/ws/", so withDefault is
    // not used here.
    const char *host = QUARNHUB_MONITORING_HOST_D;
    if (serverCode == QLatin1String("ru1") || serverCode == QLatin1String("ru2"))
        host = QUARNHUB_MONITORING_HOST_R;
    else if (serverCode == QLatin1String("fr"))
        host = QUARNHUB_MONITORING_HOST_F;
    else if (serverCode == QLatin1String("me"))
        host = QUARNHUB_MONITORING_HOST_M;
    return QUrl(QStringLiteral("wss://%1/ws/").arg(QLatin1String(host)));
}

QUrl monitoringWebUrl()
{
    return withDefault(kMonitoringWeb, QUARNHUB_GUIDE_HOST);
}

QString dataDir()
{
    // Unlike the URL overrides, this variable is neither trimmed nor checked; any non-empty value
    // is taken as the folder.
    QString dir = qEnvironmentVariable("QUARNHUB_DATA_DIR");
    if (dir.isEmpty())
        dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    // The result of mkpath is not checked; the path is returned whether or not the folder could be
    // made.
    QDir().mkpath(dir);
    return dir;
}

QStringList overrideErrors()
{
    QStringList errors;
    for (const Override *o : {&kUpdate, &kDownload, &kMonitoring, &kMonitoringWeb}) {
        try {
            // The returned URL is discarded; only whether the call throws matters here.
            readOverride(*o);
        } catch (const Failure &failure) {
            errors << failure.message();
        }
    }
    return errors;
}

QString installExtraCaCertificates()
{
    // The static is initialised once, so the file is read a single time; later calls return that
    // first result even if the variable has changed since.
    static QString result = [] {
        const QString path = qEnvironmentVariable("QUARNHUB_CA_FILE");
        if (path.isEmpty())
            return QString();
        const auto certificates = QSslCertificate::fromPath(path, QSsl::Pem);
        if (certificates.isEmpty())
            return QStringLiteral("QUARNHUB_CA_FILE: no PEM certificate could be read from %1").arg(path);
        auto configuration = QSslConfiguration::defaultConfiguration();
        configuration.addCaCertificates(certificates);
        QSslConfiguration::setDefaultConfiguration(configuration);
        return QString();
    }();
    return result;
}

} // namespace Endpoints
