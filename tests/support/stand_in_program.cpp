// A stand-in for a system program (nslookup, ipconfig, resolvectl, dscacheutil) in tests: copied under the
// program's name into a folder put first on the search path, it does what the plan beside it says. A built
// program rather than a shell script, so that the same tests run where there is no shell.
//
// The plan is "<its own path without .exe>.plan", a JSON object:
//   "record":   file that receives the number of arguments and then each argument, one per line
//   "touch":    file created at start
//   "waitFor":  file whose appearance it waits for (2 s at most)
//   "sleepMs":  a pause afterwards (2 s at most)
//   "out":      text written to standard output, "%1" standing for the first argument
//   "outFile":  file whose bytes are written to standard output
//   "err":      text written to standard error
//   "exit":     exit code

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <cstdio>

#if defined(Q_OS_WIN)
#include <fcntl.h>
#include <io.h>
#endif

namespace {

constexpr int kLongestWaitMs = 2000;

void write(FILE *stream, const QByteArray &bytes)
{
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

} // namespace

int main(int argc, char *argv[])
{
#if defined(Q_OS_WIN)
    // The bytes of the plan as they stand: no "\n" made "\r\n" on the way out.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
    QCoreApplication app(argc, argv);
    const QFileInfo self(QCoreApplication::applicationFilePath());
    QFile planFile(self.absolutePath() + QLatin1Char('/') + self.completeBaseName() +
                   QStringLiteral(".plan"));
    if (!planFile.open(QIODevice::ReadOnly)) {
        write(stderr, "stand-in: no plan\n");
        return 127;
    }
    const QJsonObject plan = QJsonDocument::fromJson(planFile.readAll()).object();
    QStringList arguments = QCoreApplication::arguments();
    arguments.removeFirst();

    if (const QString record = plan.value(QStringLiteral("record")).toString(); !record.isEmpty()) {
        QFile file(record);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            file.write(QByteArray::number(arguments.size()) + '\n');
            for (const QString &argument : arguments)
                file.write(argument.toUtf8() + '\n');
        }
    }
    if (const QString touch = plan.value(QStringLiteral("touch")).toString(); !touch.isEmpty())
        QFile(touch).open(QIODevice::WriteOnly);
    if (const QString waitFor = plan.value(QStringLiteral("waitFor")).toString(); !waitFor.isEmpty()) {
        QElapsedTimer waited;
        waited.start();
        while (!QFile::exists(waitFor) && waited.elapsed() < kLongestWaitMs)
            QThread::msleep(10);
    }
    if (const int pause = qBound(0, plan.value(QStringLiteral("sleepMs")).toInt(), kLongestWaitMs); pause > 0)
        QThread::msleep(static_cast<unsigned long>(pause));

    QString out = plan.value(QStringLiteral("out")).toString();
    out.replace(QStringLiteral("%1"), arguments.value(0));
    write(stdout, out.toUtf8());
    if (const QString outFile = plan.value(QStringLiteral("outFile")).toString(); !outFile.isEmpty()) {
        QFile file(outFile);
        if (file.open(QIODevice::ReadOnly))
            write(stdout, file.readAll());
    }
    write(stderr, plan.value(QStringLiteral("err")).toString().toUtf8());
    return plan.value(QStringLiteral("exit")).toInt();
}
