#include "app/hub.h"
#include "common/endpoints.h"
#include "common/http.h"
#include "event_log/audit_file.h"
#include "event_log/event_log.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QTextStream>
#include <QTimer>

#include <memory>

namespace {

// The platform facilities the application relies on. One that is missing is named on the console and
// start-up goes on: the window is still useful without it.
void checkFacilities()
{
    QTextStream err(stderr);
    const QString dataDir = Endpoints::dataDir();
    if (dataDir.isEmpty() || !QDir(dataDir).exists())
        err << "Application paths: no usable data folder; settings will not be kept" << Qt::endl;
}

// A start-up failure goes to the console and, where there is a screen to show it on, to a message box:
// a window started from the desktop has no console that anyone reads.
int refuseStart(const QStringList &messages)
{
    const QString text = messages.join(QLatin1Char('\n'));
    QTextStream(stderr) << text << Qt::endl;
    const QString platform = QGuiApplication::platformName();
    if (platform != QLatin1String("offscreen") && platform != QLatin1String("minimal"))
        QMessageBox::critical(nullptr, QStringLiteral("QuarnHUB"), text);
    return 2;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("QuarnHUB"));
    QApplication::setOrganizationName(QStringLiteral("QuarnHUB"));

    const QStringList refused = Endpoints::overrideErrors();
    if (!refused.isEmpty())
        return refuseStart(refused);
    if (const QString caError = Endpoints::installExtraCaCertificates(); !caError.isEmpty())
        return refuseStart({caError});
    checkFacilities();
    // Information and errors also go to a file that outlives the process: what was flashed, when, and how
    // it ended is asked about the day after.
    std::unique_ptr<AuditFile> audit;
    if (const QString dataDir = Endpoints::dataDir(); !dataDir.isEmpty()) {
        audit = std::make_unique<AuditFile>(dataDir + QStringLiteral("/quarnhub.log"));
        audit->follow(EventLog::instance());
    }

    // The window starts the application in its own order: the saved language, "Application started.", the
    // update check, the monitor, then the window with the home page.
    int code = 0;
    {
        HUB hub;
        hub.show();

        // QUARNHUB_QUIT_AFTER_MS lets scripts check that the window starts and quits cleanly.
        bool ok = false;
        const int quitAfter = qEnvironmentVariableIntValue("QUARNHUB_QUIT_AFTER_MS", &ok);
        if (ok && quitAfter > 0)
            QTimer::singleShot(quitAfter, &app, &QApplication::quit);
        code = app.exec();
    }
    // After the window, whose parts may still hold replies of the shared manager.
    Http::shutDown();
    return code;
}
