/*
 * Builds the Ping page's controls and runs its four operations as coroutines, each started
 * detached from a button click. An operation sets its busy flag, clears the results, awaits the
 * net_tools work, then appends entries to m_results and records to the event log. redraw() turns
 * the flags and results into the button texts, the enabled states and the output text. After each
 * await a QPointer to the page is checked, so that a page destroyed meanwhile is not touched. The
 * stratum ping and the name look-up share m_isPinging, and so the run button.
 */
#include "debug/ping_page.h"

#include "common/detached.h"
#include "common/failure.h"
#include "event_log/event_log.h"
#include "net_tools/signal_latch.h"
#include "net_tools/system_program.h"
#include "shared/theme.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QEvent>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <limits>
#include <optional>

namespace {

// Both the radio button's text and the value selectedOption() returns, so the run button's label
// and the operation a click starts follow the same string.
const QString kStratum = QStringLiteral("Stratum");
const QString kNslookup = QStringLiteral("nslookup");
// The number of timed connections a stratum ping makes when none of them fails.
constexpr int kAttempts = 5;

// The port of a custom port text: a decimal integer with white space around it ignored. A text that is no
// such number gives the format failure's text instead; a number out of any port's range is left for the
// connection to refuse.
struct PortText
{
    // Set whenever the text is an integer, even one outside 0 to 65535; pingStratumAddress checks
    // the range.
    std::optional<qint64> port;
    // Empty whenever port is set.
    QString formatFailure;
};

// For example " 3333 " trims to "3333" and gives 3333; "-5" gives -5, left for the range check;
// "33a" gives no port and a failure text quoting the untrimmed input.
PortText parsePort(const QString &text)
{
    // An optional sign, then digits to the very end (\z), so "12 34" and "1e3" fail. Static so
    // that the pattern is compiled only once.
    static const QRegularExpression integer(QStringLiteral(R"(^[+-]?[0-9]+\z)"));
    const QString trimmed = text.trimmed();
    if (!integer.match(trimmed).hasMatch())
        return {std::nullopt, QStringLiteral("\"") + text + QStringLiteral("\" is not a whole number")};
    bool ok = false;
    const qint64 port = trimmed.toLongLong(&ok);
    // The number keeps its sign and is clamped to qint64's limit, so the range check reports it as
    // a port out of range rather than as a format failure.
    if (!ok) // more digits than any number holds: out of range as well
        return {trimmed.startsWith(QLatin1Char('-')) ? std::numeric_limits<qint64>::min()
                                                     : std::numeric_limits<qint64>::max(),
                {}};
    return {port, {}};
}

} // namespace

PingPage::Platform PingPage::currentPlatform()
{
    return NetTools::currentPlatform();
}

const QStringList &PingPage::poolAddresses()
{
    // Public stratum hosts of well-known pools; the last is the one chosen at first.
    static const QStringList hosts{
        QStringLiteral("solo.ckpool.org"),       QStringLiteral("stratum.kano.is"),
        QStringLiteral("btc.global.luxor.tech"), QStringLiteral("btc.viabtc.io"),
        QStringLiteral("stratum.antpool.com"),   QStringLiteral("btc.f2pool.com"),
        QStringLiteral("stratum.braiins.com"),
    };
    return hosts;
}

const QList<int> &PingPage::ports()
{
    // Items keep this order, each carrying its port as item data; the first becomes the current
    // one.
    static const QList<int> list{3333, 443, 25};
    return list;
}

PingPage::PingPage(QWidget *parent) : QWidget(parent), m_platform(currentPlatform())
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(Theme::kSpacing, Theme::kSpacing, Theme::kSpacing, Theme::kSpacing);
    layout->setSpacing(Theme::kSpacing);

    // Each field under its label, the label being the field's buddy so that a screen reader names it.
    auto *fields = new QGridLayout;
    fields->setHorizontalSpacing(Theme::kSpacing);
    fields->setVerticalSpacing(4);
    // Logical row r puts its labels in grid row 3r and its fields in 3r+1, so grid row 2 is left
    // empty as the gap between the two rows of fields.
    auto place = [&](int row, int column, const QString &label, const QString &name, QWidget *field) {
        auto *caption = new QLabel(label, this);
        caption->setBuddy(field);
        m_captions.append(caption);
        field->setObjectName(name);
        field->setAccessibleName(label);
        fields->addWidget(caption, row * 3, column);
        fields->addWidget(field, row * 3 + 1, column);
    };
    m_poolAddress = new QComboBox(this);
    m_poolAddress->addItems(poolAddresses());
    // Selects the last host of the list.
    m_poolAddress->setCurrentIndex(int(poolAddresses().size()) - 1);
    place(0, 0, QStringLiteral("Pool Address"), QStringLiteral("pool_address"), m_poolAddress);
    m_port = new QComboBox(this);
    for (int port : ports())
        m_port->addItem(QString::number(port), port);
    place(0, 1, QStringLiteral("Port"), QStringLiteral("port"), m_port);
    m_customPool = new QLineEdit(this);
    place(1, 0, QStringLiteral("Custom Pool Address"), QStringLiteral("custom_pool_address"), m_customPool);
    m_customPort = new QLineEdit(this);
    m_customPort->setInputMethodHints(Qt::ImhPreferNumbers); // a hint only: any text is accepted
    place(1, 1, QStringLiteral("Custom Port"), QStringLiteral("custom_port"), m_customPort);
    // Sizes the empty grid row so that, with the vertical spacing on either side of it added, the
    // gap between the two rows of fields comes to about kSpacing.
    fields->setRowMinimumHeight(2, Theme::kSpacing - fields->verticalSpacing() * 2);
    // The address column takes three parts of any spare width, the port column one.
    fields->setColumnStretch(0, 3);
    fields->setColumnStretch(1, 1);
    layout->addLayout(fields);

    auto *modes = new QHBoxLayout;
    modes->setSpacing(Theme::kSpacing);
    m_stratum = new QRadioButton(kStratum, this);
    m_stratum->setObjectName(QStringLiteral("stratum"));
    m_stratum->setChecked(true);
    m_nslookup = new QRadioButton(kNslookup, this);
    m_nslookup->setObjectName(QStringLiteral("nslookup"));
    auto *modeGroup = new QButtonGroup(this);
    modeGroup->addButton(m_stratum);
    modeGroup->addButton(m_nslookup);
    // redraw() only reads state, so calling it for both the unchecked and the checked button of a
    // switch is harmless; it keeps the run button's label in step with the mode.
    connect(modeGroup, &QButtonGroup::buttonToggled, this, [this] { redraw(); });
    modes->addWidget(m_stratum);
    modes->addWidget(m_nslookup);
    modes->addStretch();
    layout->addLayout(modes);

    auto *buttons = new QHBoxLayout;
    m_run = new QPushButton(this);
    m_run->setObjectName(QStringLiteral("run"));
    Theme::setPrimary(m_run);
    m_flush = new QPushButton(this);
    m_flush->setObjectName(QStringLiteral("flush_dns"));
    m_ipConfig = new QPushButton(this);
    m_ipConfig->setObjectName(QStringLiteral("ip_config"));
    // Wide enough for every label they take, so that the row does not move while an operation runs.
    const QList<QPair<QPushButton *, QStringList>> labels{
        {m_run,
         {QStringLiteral("Ping Stratum Address"), QStringLiteral("Ping nslookup Address"),
          QStringLiteral("Pinging...")}},
        {m_flush, {QStringLiteral("Flush DNS"), QStringLiteral("Flushing...")}},
        {m_ipConfig, {QStringLiteral("IP Config"), QStringLiteral("Running...")}}};
    // Each text is set in turn and measured, which leaves the button on the last text of its list;
    // redraw() at the end of the constructor puts the right text back.
    for (const auto &[button, texts] : labels) {
        int widest = 0;
        for (const QString &text : texts) {
            button->setText(text);
            widest = std::max(widest, button->sizeHint().width());
        }
        button->setMinimumWidth(widest);
    }
    buttons->addStretch();
    buttons->addWidget(m_run);
    buttons->addStretch();
    buttons->addWidget(m_flush);
    buttons->addStretch();
    buttons->addWidget(m_ipConfig);
    buttons->addStretch();
    layout->addLayout(buttons);
    // The mode is read at click time. The task runs detached, so the handler returns at the first
    // await; redraw() disables the button while the operation runs.
    connect(m_run, &QPushButton::clicked, this, [this] {
        if (selectedOption() == kStratum)
            detached(pingStratumAddress(), QStringLiteral("pingStratumAddress"));
        else
            detached(nslookupDomainAddress(), QStringLiteral("nslookupDomainAddress"));
    });
    connect(m_flush, &QPushButton::clicked, this,
            [this] { detached(flushDns(), QStringLiteral("flushDns")); });
    connect(m_ipConfig, &QPushButton::clicked, this,
            [this] { detached(runIpconfig(), QStringLiteral("runIpconfig")); });

    m_output = new QPlainTextEdit(this);
    m_output->setObjectName(QStringLiteral("output"));
    m_output->setAccessibleName(QStringLiteral("Output"));
    m_output->setReadOnly(true);
    m_output->setPlaceholderText(
        QStringLiteral("Results appear here: ping a pool, look a name up, flush the DNS cache or read the IP "
                       "configuration."));
    m_output->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    layout->addWidget(m_output, 1);

    // Required here: the width loop left each button on its busy text, such as "Pinging...".
    redraw();
    // Sets the initial direction; changeEvent handles every later change.
    alignCaptions();
}

PingPage::~PingPage() = default;

void PingPage::alignCaptions()
{
    // A label aligns by its own text otherwise: these English captions would stand at the left of their
    // fields in a right-to-left window.
    const Qt::Alignment leading = Qt::AlignAbsolute | (isRightToLeft() ? Qt::AlignRight : Qt::AlignLeft);
    for (QLabel *caption : std::as_const(m_captions))
        caption->setAlignment(leading | Qt::AlignVCenter);
}

void PingPage::changeEvent(QEvent *event)
{
    // The texts are fixed English texts: a change of language changes only the direction.
    if (event->type() == QEvent::LayoutDirectionChange)
        alignCaptions();
    // Passes the event on so that the base class still handles it.
    QWidget::changeEvent(event);
}

QString PingPage::selectedOption() const
{
    // The button group is exclusive, so exactly one of the two buttons is checked.
    return m_nslookup->isChecked() ? kNslookup : kStratum;
}

QString PingPage::targetHost() const
{
    // Any non-empty custom text, even one of spaces only, is used as typed instead of the chosen
    // pool.
    const QString custom = m_customPool->text();
    return custom.isEmpty() ? m_poolAddress->currentText() : custom;
}

void PingPage::redraw()
{
    m_run->setText(m_isPinging ? QStringLiteral("Pinging...")
                               : QStringLiteral("Ping ") + selectedOption() + QStringLiteral(" Address"));
    m_run->setEnabled(!m_isPinging);
    m_flush->setText(m_isFlushing ? QStringLiteral("Flushing...") : QStringLiteral("Flush DNS"));
    m_flush->setEnabled(!m_isFlushing);
    m_ipConfig->setText(m_isRunningIpconfig ? QStringLiteral("Running...") : QStringLiteral("IP Config"));
    m_ipConfig->setEnabled(!m_isRunningIpconfig);
    // Entries are joined with newlines; an entry that holds newlines itself spans several lines.
    QString output = m_results.join(QLatin1Char('\n'));
    output.replace(QStringLiteral("\r\n"), QStringLiteral("\n")); // Windows programs end their lines so
    // Leaves the document alone when nothing changed, as on the redraws caused by button toggles.
    if (m_output->toPlainText() != output)
        m_output->setPlainText(output);
}

void PingPage::addResult(const QString &line)
{
    m_results.append(line);
    redraw();
}

void PingPage::clearResults()
{
    m_results.clear();
    redraw();
}

// Writes one line to the output and one error record to the log, each with a prefix naming the
// kind; source names the operation in the record.
void PingPage::report(FailureKind kind, const QString &text, const QString &source)
{
    EventLog &log = EventLog::instance();
    switch (kind) {
    case FailureKind::Socket:
        addResult(QStringLiteral("Failed to ping Stratum address: ") + text);
        log.error(QStringLiteral("SocketException: ") + text, source);
        break;
    case FailureKind::Format:
        addResult(QStringLiteral("Invalid port number: ") + text);
        log.error(QStringLiteral("FormatException: ") + text, source);
        break;
    case FailureKind::Other:
        addResult(QStringLiteral("An error occurred: ") + text);
        log.error(QStringLiteral("Unexpected error: ") + text, source);
        break;
    }
}

// Five timed connections, one after the other; the first failure ends the run. A page left meanwhile
// closes the connection in flight with it, and the run ends there without another line or record.
QCoro::Task<> PingPage::pingStratumAddress()
{
    const QString source = QStringLiteral("pingStratumAddress");
    // Tells, after an await, whether the page still exists.
    QPointer<PingPage> self(this);
    EventLog &log = EventLog::instance();
    m_isPinging = true;
    // clearResults() redraws, so the run button reads "Pinging..." and is disabled before anything
    // is awaited.
    clearResults();

    // The host and the port are read once, so edits made during the run do not affect it.
    const QString host = targetHost();
    qint64 port = m_port->currentData().toInt();
    bool failed = false;
    // An untrimmed check: a text of spaces is non-empty, trims to nothing, fails the pattern and
    // is reported as a format failure.
    if (!m_customPort->text().isEmpty()) {
        const PortText custom = parsePort(m_customPort->text());
        if (custom.port) {
            port = *custom.port;
        } else {
            report(FailureKind::Format, custom.formatFailure, source);
            failed = true;
        }
    }

    // A format failure skips the loop, but the run still goes on to clear the flag and emit
    // operationFinished.
    for (int attempt = 1; attempt <= kAttempts && !failed; ++attempt) {
        const QString portText = QString::number(port);
        log.info(QStringLiteral("Pinging ") + host + QStringLiteral(" on port ") + portText +
                     QStringLiteral(" (Attempt ") + QString::number(attempt) + QStringLiteral(")"),
                 source);
        // Checked after the attempt's log record, so custom port 70000 logs "Pinging ... (Attempt
        // 1)" and then the range error, and no connection is made.
        if (port < 0 || port > 65535) {
            report(FailureKind::Other,
                   QStringLiteral("Port ") + portText + QStringLiteral(" is outside the range 0 to 65535."),
                   source);
            failed = true;
            break;
        }

        // The range check above keeps the narrowing to quint16 lossless.
        QCoro::Task<NetTools::ConnectionTiming> connecting =
            NetTools::timeConnection(host, quint16(port), this);
        const NetTools::ConnectionTiming timing = co_await std::move(connecting);
        // Ends here without clearing the flag or emitting operationFinished.
        if (!self || timing.abandoned)
            co_return;
        // A failed connection ends the run, and the remaining attempts are not made.
        if (!timing.connected) {
            report(FailureKind::Socket, timing.error, source);
            failed = true;
            break;
        }

        const QString ms = QString::number(timing.milliseconds);
        addResult(QStringLiteral("Reply : *Pinging Stratum ") + host + QLatin1Char(':') + portText +
                  QStringLiteral(" : Response Time=") + ms + QStringLiteral("*ms"));
        log.info(QStringLiteral("Successfully pinged ") + host + QLatin1Char(':') + portText +
                     QStringLiteral(". Response time: ") + ms + QStringLiteral(" ms (Attempt ") +
                     QString::number(attempt) + QStringLiteral(")"),
                 source);
    }

    // Reached after all five attempts or after the first failure; redraw() enables the run button
    // again.
    m_isPinging = false;
    redraw();
    Q_EMIT operationFinished();
}

QCoro::Task<> PingPage::nslookupDomainAddress()
{
    const QString source = QStringLiteral("nslookupDomainAddress");
    QPointer<PingPage> self(this);
    // Shares the stratum ping's flag, so the run button shows "Pinging..." for a look-up as well.
    m_isPinging = true;
    clearResults();

    const QString host = targetHost();
    try {
        // A failure while starting or awaiting the look-up arrives as an exception and is caught
        // below.
        QCoro::Task<QString> lookingUp = NetTools::nslookup(host, this);
        const QString output = co_await std::move(lookingUp);
        // A page destroyed during the look-up is left untouched.
        if (!self)
            co_return;
        // The whole program output becomes one entry, spanning several lines under its heading.
        addResult(QStringLiteral("nslookup Result:\n") + output);
        EventLog::instance().info(QStringLiteral("Successfully performed nslookup on ") + host, source);
    } catch (const std::exception &failure) {
        // The exception may arrive after the page is destroyed, so the check is repeated here.
        if (!self)
            co_return;
        report(FailureKind::Other, failureText(failure), source);
    }

    // Reached after success or a reported failure, both of which clear the flag and signal the
    // end.
    m_isPinging = false;
    redraw();
    Q_EMIT operationFinished();
}

QCoro::Task<> PingPage::flushDns()
{
    const QString source = QStringLiteral("flushDns");
    QPointer<PingPage> self(this);
    m_isFlushing = true;
    clearResults();

    try {
        // m_platform chooses the system program used, so setPlatform takes effect from the next
        // flush.
        QCoro::Task<QString> flushing = NetTools::flushDns(m_platform, this);
        const QString output = co_await std::move(flushing);
        // A page destroyed during the flush is left untouched.
        if (!self)
            co_return;
        addResult(QStringLiteral("Flush DNS result:\n") + output);
        EventLog::instance().info(QStringLiteral("Successfully flushed DNS"), source);
    } catch (const std::exception &failure) {
        // The exception may arrive after the page is destroyed, so the check is repeated here.
        if (!self)
            co_return;
        report(FailureKind::Other, failureText(failure), source);
    }

    // Reached after success or a reported failure, both of which clear the flag and signal the
    // end.
    m_isFlushing = false;
    redraw();
    Q_EMIT operationFinished();
}

QCoro::Task<> PingPage::runIpconfig()
{
    const QString source = QStringLiteral("runIpconfig");
    QPointer<PingPage> self(this);
    m_isRunningIpconfig = true;
    clearResults();

    try {
        // m_platform chooses the system program whose output is summarised.
        QCoro::Task<IpConfigSummary> reading = NetTools::ipConfiguration(m_platform, this);
        const IpConfigSummary summary = co_await std::move(reading);
        // A page destroyed while the program ran is left untouched.
        if (!self)
            co_return;
        // Each line of the summary becomes its own entry, unlike the one-entry outputs of the
        // look-up and the flush.
        const QStringList lines = summary.lines();
        for (const QString &line : lines)
            addResult(line);
        EventLog::instance().info(QStringLiteral("Successfully ran ipconfig"), source);
    } catch (const std::exception &failure) {
        // The exception may arrive after the page is destroyed, so the check is repeated here.
        if (!self)
            co_return;
        report(FailureKind::Other, failureText(failure), source);
    }

    // Reached after success or a reported failure, both of which clear the flag and signal the
    // end.
    m_isRunningIpconfig = false;
    redraw();
    Q_EMIT operationFinished();
}
