// quarnhub-cli: QuarnHUB from a terminal. Qt Core and Network only, so that it runs on a headless machine.

#include "cli.h"
#include "common/detached.h"
#include "common/endpoints.h"
#include "common/http.h"
#include "event_log/audit_file.h"
#include "event_log/event_log.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <memory>

#if defined(Q_OS_WIN)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#endif

namespace {

QCoro::Task<> runAndQuit(QStringList arguments)
{
    const int code = co_await Cli::run(std::move(arguments));
    QCoreApplication::exit(code);
}

} // namespace

int main(int argc, char *argv[])
{
    // Qt's own event loop instead of GLib's: GLib's writes its wake-up descriptor for every posted event,
    // and a scan of a farm posts thousands. A terminal program has nothing to share a GLib loop with.
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
#if defined(Q_OS_WIN)
    // Messages, addresses and typed passwords are UTF-8 on this console, not the OEM code page.
    SetConsoleOutputCP(CP_UTF8);
    SetConsoleCP(CP_UTF8);
    // Standard output carries exactly the bytes written: CSV ends its lines in CR LF itself, and the C
    // runtime's text mode would turn them into CR CR LF.
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    QCoreApplication app(argc, argv);
    // The same names as the window: the same data folder, preference store and credential entries.
    QCoreApplication::setApplicationName(QStringLiteral("QuarnHUB"));
    QCoreApplication::setOrganizationName(QStringLiteral("QuarnHUB"));

    const QStringList refused = Endpoints::overrideErrors();
    if (!refused.isEmpty()) {
        for (const QString &message : refused)
            Cli::printLine(Cli::err(), message);
        return Cli::kExitUsage;
    }
    if (const QString caError = Endpoints::installExtraCaCertificates(); !caError.isEmpty()) {
        Cli::printLine(Cli::err(), caError);
        return Cli::kExitUsage;
    }

    // Information and errors also go to a file that outlives the process: what was flashed, when, and how
    // it ended is asked about the day after.
    std::unique_ptr<AuditFile> audit;
    if (const QString dataDir = Endpoints::dataDir(); !dataDir.isEmpty()) {
        audit = std::make_unique<AuditFile>(dataDir + QStringLiteral("/quarnhub.log"));
        audit->follow(EventLog::instance());
    }

    QStringList arguments = QCoreApplication::arguments();
    arguments.removeFirst();
    // Started from the event loop, so that the command's end can end the loop.
    QMetaObject::invokeMethod(
        &app, [arguments] { detached(runAndQuit(arguments), QStringLiteral("quarnhub-cli")); },
        Qt::QueuedConnection);
    const int code = app.exec();
    Http::shutDown();
    return code;
}
