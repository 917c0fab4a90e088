#include "app/hub.h"
#include "common/endpoints.h"
#include "event_log/event_log.h"

#include <QApplication>
#include <QTextStream>
#include <QTimer>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("QuarnHUB"));
    QApplication::setOrganizationName(QStringLiteral("QuarnHUB"));

    const QStringList refused = Endpoints::overrideErrors();
    if (!refused.isEmpty()) {
        QTextStream err(stderr);
        for (const QString &message : refused)
            err << message << Qt::endl;
        return 2;
    }
    if (const QString caError = Endpoints::installExtraCaCertificates(); !caError.isEmpty()) {
        QTextStream(stderr) << caError << Qt::endl;
        return 2;
    }

    HUB hub;
    hub.show();

    // QUARNHUB_QUIT_AFTER_MS lets scripts check that the window starts and quits cleanly.
    bool ok = false;
    const int quitAfter = qEnvironmentVariableIntValue("QUARNHUB_QUIT_AFTER_MS", &ok);
    if (ok && quitAfter > 0)
        QTimer::singleShot(quitAfter, &app, &QApplication::quit);
    return app.exec();
}
