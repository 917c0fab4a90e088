#pragma once

#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QString>

#include <memory>

class QTemporaryDir;

// A certificate authority made at test run time, and a server certificate signed by it for "127.0.0.1"
// and "localhost" (subject alternative names IP and DNS), so that the fakes serve verified TLS and the
// tests never switch verification off. It is made once per process with the openssl command line
// (a fraction of a second, blocking: this is test setup) in a temporary directory that lives until the
// application object goes.
//
//     const TestCa &ca = TestCa::instance();
//     QVERIFY2(ca.isValid(), qPrintable(ca.errorString()));
//     ca.installAsDefault();                        // this process trusts the fakes
//     qputenv("QUARNHUB_CA_FILE", ca.caPemPath().toLocal8Bit()); // or the application reads it
class TestCa
{
public:
    // The process's test CA, made on first use.
    static const TestCa &instance();

    bool isValid() const { return m_error.isEmpty(); }
    QString errorString() const { return m_error; }

    // The CA certificate as a PEM file, for QUARNHUB_CA_FILE.
    QString caPemPath() const { return m_caPemPath; }
    QSslCertificate caCertificate() const { return m_caCertificate; }

    QSslCertificate serverCertificate() const { return m_serverCertificate; }
    QSslKey serverKey() const { return m_serverKey; }
    // The server side of a TLS fake: its certificate chain and key, no client certificates asked,
    // HTTP/1.1 only (ALPN), so that clients do not try HTTP/2.
    QSslConfiguration serverConfiguration() const;

    // Adds the CA to QSslConfiguration::defaultConfiguration(), once; verification stays on.
    void installAsDefault() const;

    ~TestCa();

private:
    TestCa();
    bool run(const QStringList &arguments);
    void generate();

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_error;
    QString m_caPemPath;
    QSslCertificate m_caCertificate;
    QSslCertificate m_serverCertificate;
    QSslKey m_serverKey;
};
