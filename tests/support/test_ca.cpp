/*
 * Builds a throwaway certificate authority and a server certificate it signs, by running the
 * openssl command line in a temporary directory, then loads the results into Qt types. instance
 * makes the one object per process on first use and has it deleted when the application object
 * goes. Any failed step leaves its reason in m_error and stops generation, and isValid is true
 * only while m_error is empty. serverConfiguration and installAsDefault hand the results to the
 * fakes and to this process's TLS clients.
 */
#include "test_ca.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

namespace {

// Owned here: created by instance and deleted by destroyProcessCa, which resets the pointer so a
// later instance call would build a new one.
TestCa *processCa = nullptr;

void destroyProcessCa()
{
    delete std::exchange(processCa, nullptr);
}

// The CA's own extensions: allowed to sign certificates but no intermediate CAs below it
// (pathlen:0).
const char caConfig[] = "[req]\n"
                        "distinguished_name = dn\n"
                        "prompt = no\n"
                        "x509_extensions = ca_extensions\n"
                        "[dn]\n"
                        "CN = QuarnHUB Test CA\n"
                        "O = QuarnHUB tests\n"
                        "[ca_extensions]\n"
                        "basicConstraints = critical, CA:TRUE, pathlen:0\n"
                        "keyUsage = critical, keyCertSign, cRLSign\n"
                        "subjectKeyIdentifier = hash\n";

// The [server_extensions] section is not used by the request; the signing step names it with
// -extensions, which is where the server gets its serverAuth usage and the IP and DNS names
// clients match.
const char serverConfig[] = "[req]\n"
                            "distinguished_name = dn\n"
                            "prompt = no\n"
                            "[dn]\n"
                            "CN = 127.0.0.1\n"
                            "O = QuarnHUB tests\n"
                            "[server_extensions]\n"
                            "basicConstraints = critical, CA:FALSE\n"
                            "keyUsage = critical, digitalSignature, keyEncipherment\n"
                            "extendedKeyUsage = serverAuth\n"
                            "subjectAltName = IP:127.0.0.1, DNS:localhost\n"
                            "subjectKeyIdentifier = hash\n"
                            "authorityKeyIdentifier = keyid\n";

// An unreadable file gives an empty array, which makes the parsing in generate find no certificate
// and report the failure.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// True only when the file opened and every byte was written; a short write counts as a failure.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

const TestCa &TestCa::instance()
{
    if (!processCa) {
        processCa = new TestCa();
        // Freed with the application object, while the TLS backend is still there.
        qAddPostRoutine(destroyProcessCa);
    }
    return *processCa;
}

TestCa::TestCa() : m_dir(std::make_unique<QTemporaryDir>())
{
    generate();
}

TestCa::~TestCa() = default;

// Runs from the temporary directory so the steps can name their files without paths; standard
// error is merged into standard output so a failure message carries openssl's own text.
bool TestCa::run(const QStringList &arguments)
{
    QProcess process;
    process.setWorkingDirectory(m_dir->path());
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("openssl"), arguments);
    if (!process.waitForStarted(10000)) {
        m_error = QStringLiteral("cannot run openssl: ") + process.errorString();
        return false;
    }
    // On timeout the process is killed and briefly waited for, so none is left running when
    // QProcess goes out of scope.
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished(1000);
        m_error = QStringLiteral("openssl did not finish: ") + arguments.join(QLatin1Char(' '));
        return false;
    }
    // A crash or a non-zero exit code both count as failure, with openssl's merged output,
    // trimmed, as the reason.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        m_error =
            QStringLiteral("openssl %1 failed: %2")
                .arg(arguments.join(QLatin1Char(' ')), QString::fromLocal8Bit(process.readAll()).trimmed());
        return false;
    }
    return true;
}

void TestCa::generate()
{
    if (!m_dir->isValid()) {
        m_error = QStringLiteral("cannot make a temporary directory: ") + m_dir->errorString();
        return;
    }
    // All files go into this one directory, which lives as long as the object, so caPemPath stays
    // readable.
    const QString dir = m_dir->path() + QLatin1Char('/');
    if (!writeFile(dir + QStringLiteral("ca.cnf"), caConfig) ||
        !writeFile(dir + QStringLiteral("server.cnf"), serverConfig)) {
        m_error = QStringLiteral("cannot write the openssl configuration files in ") + dir;
        return;
    }
    // Shifting right by one leaves at most 63 bits, so the serial is a positive number; it is
    // padded to 16 hex digits after "0x", e.g. 0x00000000000000ff for 255.
    const QString serial =
        QStringLiteral("0x%1").arg(QRandomGenerator::global()->generate64() >> 1, 16, 16, QLatin1Char('0'));
    // Order matters: a self-signed CA and its key, then the server key with its signing request,
    // then the request signed by the CA with the server extensions and the random serial.
    const QList<QStringList> steps = {
        {"req", "-x509", "-config", "ca.cnf", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
         "-nodes", "-keyout", "ca.key", "-out", "ca.pem", "-days", "30"},
        {"req", "-new", "-config", "server.cnf", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
         "-nodes", "-keyout", "server.key", "-out", "server.csr"},
        {"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-set_serial", serial,
         "-days", "30", "-extfile", "server.cnf", "-extensions", "server_extensions", "-out", "server.pem"},
    };
    // The first failing step stops the rest; run has already set m_error.
    for (const QStringList &step : steps) {
        if (!run(step))
            return;
    }

    m_caPemPath = dir + QStringLiteral("ca.pem");
    // openssl's files are read back and parsed to make sure Qt can use them; each file must hold
    // exactly one certificate.
    const auto caCertificates = QSslCertificate::fromData(readFile(m_caPemPath), QSsl::Pem);
    const auto serverCertificates =
        QSslCertificate::fromData(readFile(dir + QStringLiteral("server.pem")), QSsl::Pem);
    m_serverKey = QSslKey(readFile(dir + QStringLiteral("server.key")), QSsl::Ec, QSsl::Pem);
    if (caCertificates.size() != 1 || serverCertificates.size() != 1 || m_serverKey.isNull()) {
        m_error = QStringLiteral("openssl made files that Qt cannot read in ") + dir;
        return;
    }
    m_caCertificate = caCertificates.first();
    m_serverCertificate = serverCertificates.first();
}

QSslConfiguration TestCa::serverConfiguration() const
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    // Server certificate first and the CA after it, so the client receives the whole chain.
    configuration.setLocalCertificateChain({m_serverCertificate, m_caCertificate});
    configuration.setPrivateKey(m_serverKey);
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone); // no client certificates
    configuration.setAllowedNextProtocols(QList<QByteArray>{QSslConfiguration::NextProtocolHttp1_1});
    return configuration;
}

void TestCa::installAsDefault() const
{
    if (!isValid())
        return;
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    // The contains check makes repeated calls change nothing.
    if (configuration.caCertificates().contains(m_caCertificate))
        return;
    configuration.addCaCertificate(m_caCertificate);
    QSslConfiguration::setDefaultConfiguration(configuration);
}
