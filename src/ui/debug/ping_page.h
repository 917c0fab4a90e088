#pragma once

#include "net_tools/net_tools.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QStringList>
#include <QWidget>

class QButtonGroup;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;

// The Ping page: checks from the workstation whether a mining pool is reachable and how fast. It times
// five TCP connections to a pool's stratum port ("ping" here is a connection, not an ICMP echo), looks a
// name up with the system's nslookup, shows the five main lines of the address configuration and flushes
// the system's DNS cache. Every result goes to one output under the controls, which each operation clears
// when it starts; successes and failures also go to the event log. Its texts are fixed English texts. The
// work itself is the core's (net_tools): the page only starts it and shows what it gives.
//
// The three buttons are independent: while one operation waits, the other two stay usable. The stratum
// ping and the name look-up share the run button.
//
// Object names: "pool_address", "port", "custom_pool_address", "custom_port", "stratum", "nslookup",
// "run", "flush_dns", "ip_config", "output".
class PingPage : public QWidget
{
    Q_OBJECT
public:
    // Which system programs the page uses for the name look-up, the DNS flush and the address configuration.
    using Platform = NetTools::Platform;
    static Platform currentPlatform();

    static const QStringList &poolAddresses();
    static const QList<int> &ports();

    explicit PingPage(QWidget *parent = nullptr);
    ~PingPage() override;

    // The build's own platform unless set (tests run the Windows programs through stand-ins).
    void setPlatform(Platform platform) { m_platform = platform; }
    Platform platform() const { return m_platform; }

    // The output, one entry per result (an entry may span several lines).
    QStringList results() const { return m_results; }
    bool isPinging() const { return m_isPinging; }
    bool isFlushing() const { return m_isFlushing; }
    bool isRunningIpconfig() const { return m_isRunningIpconfig; }

Q_SIGNALS:
    // An operation ended (its busy flag is clear again).
    void operationFinished();

protected:
    void changeEvent(QEvent *event) override;

private:
    enum class FailureKind { Socket, Format, Other };

    QCoro::Task<> pingStratumAddress();
    QCoro::Task<> nslookupDomainAddress();
    QCoro::Task<> flushDns();
    QCoro::Task<> runIpconfig();

    QString targetHost() const;
    QString selectedOption() const;
    void report(FailureKind kind, const QString &text, const QString &source);
    void addResult(const QString &line);
    void clearResults();
    void redraw();
    void alignCaptions();

    Platform m_platform;
    QStringList m_results;
    bool m_isPinging = false;
    bool m_isFlushing = false;
    bool m_isRunningIpconfig = false;

    QComboBox *m_poolAddress = nullptr;
    QComboBox *m_port = nullptr;
    QLineEdit *m_customPool = nullptr;
    QLineEdit *m_customPort = nullptr;
    QRadioButton *m_stratum = nullptr;
    QRadioButton *m_nslookup = nullptr;
    QPushButton *m_run = nullptr;
    QPushButton *m_flush = nullptr;
    QPushButton *m_ipConfig = nullptr;
    QPlainTextEdit *m_output = nullptr;
    QList<QLabel *> m_captions;
};
