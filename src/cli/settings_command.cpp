/*
 * Runs the settings and versions commands. settingsCommand reads its arguments by hand, checks the
 * key, then shows every setting, shows one, or sets one. A set first reads the value, from
 * standard input for a credential, and trims it unless it is a credential. checkedWrite then
 * checks the value and returns a Write closure. Only after that is Settings loaded and the closure
 * run, and the stored result is echoed through shownValue. versionsCommand fetches the update
 * catalogue and prints it one version per line.
 */
#include "cli.h"

#include "common/failure.h"
#include "l10n/app_localizations.h"
#include "quarn/quarn_update_api.h"
#include "settings/preference_store.h"
#include "settings/settings.h"
#include "settings/settings_validators.h"

#include <QCommandLineParser>

#include <algorithm>
#include <chrono>
#include <functional>

namespace Cli {

namespace {

const QString kHelp = QStringLiteral(R"(Usage: quarnhub-cli settings [KEY [VALUE]]

Shows every setting, shows one, or sets one. A value is checked as the settings screen checks its field, with
the same messages, and nothing is stored when a check fails. A VALUE of - reads the value from the first line
of standard input. The two credentials, miner_password and api_key, are read only that way and never shown:
they are reported as set or not set. A window or a monitor that is running reads the settings when it
starts: restart it after a change.

Keys:
  miner_password          The miners' web password (a credential).
  scan_interval_first     First address of the scan range (IPv4).
  scan_interval_last      Last address of the scan range (IPv4).
  self_refresh_interval   Seconds between refreshes of the fleet in the window, at most 604800 (a
                          week); 0 for none.
  api_key                 The key at the monitoring service (a credential).
  max_parallel_updates    Miners updated at once, 1 or more.
  keep_settings           true or false: whether miners keep their configuration when updated.
  software_version        The firmware version to install; one of the catalogue's versions.
  monitoring_server       de, ru1, ru2, fr or me.
  scan_batch_size         Addresses probed at once, 1 to 200.
  language                The window's language: en, ru, fa, zh or es.
  monitored_miners        The miners under monitoring (shown only; add with 'quarnhub-cli monitor --add').

Examples:
  quarnhub-cli settings scan_interval_first 10.0.0.2
  printf '%s\n' "$MINER_PASSWORD" | quarnhub-cli settings miner_password -
)");

// Returns the first message any check produced, or an empty string when all passed; callers treat
// empty as success.
QString firstFailure(std::initializer_list<std::optional<QString>> checks)
{
    for (const std::optional<QString> &check : checks) {
        if (check)
            return *check;
    }
    return {};
}

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// What `settings` shows for a key: the value in effect (a missing one reads as its default), never a
// credential.
QString shownValue(const Settings &settings, const QString &key)
{
    PreferenceStore &store = *settings.store();
    // Credentials are reported only by whether the store holds them, so no secret reaches the
    // output.
    if (PreferenceStore::isCredentialKey(key))
        return store.contains(key) ? QStringLiteral("set") : QStringLiteral("not set");
    if (key == Settings::kScanIntervalFirstKey)
        return settings.scanIntervalFirst().toString();
    if (key == Settings::kScanIntervalLastKey)
        return settings.scanIntervalLast().toString();
    if (key == Settings::kSelfRefreshIntervalKey)
        return QString::number(settings.selfRefreshInterval().count());
    if (key == Settings::kMaxParallelUpdatesKey)
        return QString::number(settings.maxParallelUpdates());
    if (key == Settings::kKeepSettingsKey)
        return boolText(settings.keepSettings());
    if (key == Settings::kSoftwareVersionKey)
        return settings.softwareVersion();
    if (key == Settings::kMonitoringServerKey)
        return settings.monitoringServer();
    if (key == Settings::kScanBatchSizeKey)
        return QString::number(settings.scanBatchSize());
    // Unlike the keys above, which go through Settings getters and may supply defaults, the
    // language is read raw from the store and shows empty when unset.
    if (key == Settings::kLanguageKey)
        return store.getString(key).value_or(QString());
    // The monitored miners are shown as stored, and as "[]" when absent.
    if (key == Settings::kMonitoredMinersKey)
        return store.getString(key).value_or(QStringLiteral("[]"));
    // Reached only by a key with no branch above; settingsCommand lets through only keys from
    // Settings::allKeys.
    return {};
}

// A checked value, ready to be written: the write to start.
using Write = std::function<QCoro::Task<bool>(Settings &)>;

[[noreturn]] void refuse(const QString &key, const QString &message)
{
    // The message names the key first, as in "scan_batch_size: " followed by the check's text.
    throw UsageError(key + QStringLiteral(": ") + message);
}

Write addressWrite(const QString &key, const QString &value)
{
    using namespace SettingsValidators;
    // The validators' message takes priority; the conversion's own message is used only when they
    // passed but no address came out.
    const QString failure = firstFailure({required(value), ipv4(value)});
    const Address address = toIpv4Address(value);
    if (!failure.isEmpty() || !address.value)
        refuse(key, failure.isEmpty() ? address.message : failure);
    const QHostAddress checked = *address.value;
    // Any key other than the first-address key writes the last address; only those two keys reach
    // this function.
    if (key == Settings::kScanIntervalFirstKey)
        return [checked](Settings &settings) { return settings.setScanIntervalFirst(checked); };
    return [checked](Settings &settings) { return settings.setScanIntervalLast(checked); };
}

int wholeNumber(const QString &key, const QString &value,
                std::initializer_list<std::optional<QString>> checks)
{
    const QString failure = firstFailure(checks);
    const SettingsValidators::WholeNumber number = SettingsValidators::toWholeNumber(value);
    // As with addresses, the check messages win, and the conversion's message covers a value the
    // checks let through but that would not convert.
    if (!failure.isEmpty() || !number.value)
        refuse(key, failure.isEmpty() ? number.message : failure);
    return *number.value;
}

// Only the software version check reaches the network, and that happens before the settings are
// loaded; a refused value throws and returns no Write.
QCoro::Task<Write> checkedWrite(QString key, QString value)
{
    using namespace SettingsValidators;
    if (key == Settings::kScanIntervalFirstKey || key == Settings::kScanIntervalLastKey)
        co_return addressWrite(key, value);

    if (key == Settings::kScanBatchSizeKey) {
        // Holds the bound the help states: "0" fails atLeast and "201" fails atMost.
        const int size = wholeNumber(key, value, {numeric(value), atLeast(value, 1), atMost(value, 200)});
        co_return [size](Settings &settings) { return settings.setScanBatchSize(size); };
    }
    if (key == Settings::kSelfRefreshIntervalKey) {
        // 0 passes and means no refresh; the upper bound is taken from Settings, so the check
        // follows it.
        const int longest = int(Settings::kMaxSelfRefreshInterval.count());
        const int seconds =
            wholeNumber(key, value, {numeric(value), atLeast(value, 0), atMost(value, longest)});
        co_return [seconds](Settings &settings) {
            return settings.setSelfRefreshInterval(std::chrono::seconds(seconds));
        };
    }
    if (key == Settings::kMaxParallelUpdatesKey) {
        // Only a lower bound applies; any positive whole number is accepted.
        const int limit = wholeNumber(key, value, {numeric(value), atLeast(value, 1)});
        co_return [limit](Settings &settings) { return settings.setMaxParallelUpdates(limit); };
    }

    // A credential is only required to be non-empty; it was not trimmed, so blanks inside it are
    // kept.
    if (key == Settings::kMinerPasswordKey || key == Settings::kApiKeyKey) {
        if (const auto message = required(value))
            refuse(key, *message);
        if (key == Settings::kMinerPasswordKey)
            co_return [value](Settings &settings) { return settings.setMinerPassword(value); };
        co_return [value](Settings &settings) { return settings.setApiKey(value); };
    }

    if (key == Settings::kMonitoringServerKey) {
        if (const auto message = required(value))
            refuse(key, *message);
        // The allowed codes come from monitoringServers(), and the refusal message lists them.
        QStringList codes;
        for (const MonitoringServer &server : monitoringServers())
            codes.append(server.code);
        // "DE" and "de" name the same server; the code is stored as the list spells it.
        const auto at = std::find_if(codes.cbegin(), codes.cend(), [&value](const QString &code) {
            return code.compare(value, Qt::CaseInsensitive) == 0;
        });
        if (at == codes.cend())
            refuse(key, QStringLiteral("Value must be one of: %1.").arg(codes.join(QStringLiteral(", "))));
        // The list's spelling is stored, not the operator's: "DE" stores the code as the list
        // writes it.
        const QString code = *at;
        co_return [code](Settings &settings) { return settings.setMonitoringServer(code); };
    }

    if (key == Settings::kSoftwareVersionKey) {
        if (const auto message = required(value))
            refuse(key, *message);
        // The screen offers the catalogue's versions and nothing else.
        QStringList versions;
        try {
            // A failure to load the catalogue is a CommandFailure, which is separate from a
            // refusal of the value.
            versions = co_await QuarnUpdateAPI::getAvailableVersions();
        } catch (const std::exception &error) {
            throw CommandFailure(QStringLiteral("Failed to load versions: ") + failureText(error));
        }
        // The version must match a catalogue entry exactly, case included.
        if (!versions.contains(value))
            refuse(key, versions.isEmpty()
                            ? QStringLiteral("The catalogue lists no version.")
                            : QStringLiteral("Value must be one of the catalogue's versions: %1.")
                                  .arg(versions.join(QStringLiteral(", "))));
        co_return [value](Settings &settings) { return settings.setSoftwareVersion(value); };
    }

    if (key == Settings::kKeepSettingsKey) {
        // Case and blanks are ignored: "Yes" and " ON " mean true, "0" means false, and "maybe" is
        // refused.
        const QString word = value.trimmed().toLower();
        bool keep = false;
        if (word == QLatin1String("true") || word == QLatin1String("on") || word == QLatin1String("yes") ||
            word == QLatin1String("1"))
            keep = true;
        else if (!(word == QLatin1String("false") || word == QLatin1String("off") ||
                   word == QLatin1String("no") || word == QLatin1String("0")))
            refuse(key, QStringLiteral("Value must be true or false."));
        co_return [keep](Settings &settings) { return settings.setKeepSettings(keep); };
    }

    if (key == Settings::kLanguageKey) {
        // The code must match a supported code exactly, so "EN" is refused.
        const QStringList codes = AppLocalizations::supportedLanguageCodes();
        if (!codes.contains(value))
            refuse(key, QStringLiteral("Value must be one of: %1.").arg(codes.join(QStringLiteral(", "))));
        // The language is written straight to the store under its key, with no Settings setter.
        co_return [key, value](Settings &settings) { return settings.store()->setString(key, value); };
    }

    // The monitored miners are written by the monitor, which keeps their format.
    throw UsageError(
        QStringLiteral("%1 is not set here; add miners with 'quarnhub-cli monitor --add ADDRESS...'.")
            .arg(key));
}

} // namespace

QCoro::Task<int> settingsCommand(QStringList arguments)
{
    // Parsed by hand: a value may begin with a dash ("-" for standard input, "-5" to be refused by its
    // check).
    QStringList positional;
    bool optionsEnded = false;
    for (const QString &argument : std::as_const(arguments)) {
        // -h and --help print the help only when they come before "--"; after it they are ordinary
        // values.
        if (!optionsEnded && (argument == QLatin1String("-h") || argument == QLatin1String("--help"))) {
            out() << kHelp;
            out().flush();
            co_return kExitSuccess;
        }
        // After "--" every argument is positional, so "settings scan_batch_size -- -x" passes "-x"
        // to the check.
        if (!optionsEnded && argument == QLatin1String("--")) {
            optionsEnded = true;
            continue;
        }
        // "-" alone, "-5" and "-.5" are values, not options; an unknown option such as "--foo=bar"
        // is reported as "--foo".
        const bool looksLikeOption = argument.size() > 1 && argument.startsWith(QLatin1Char('-')) &&
                                     !argument.at(1).isDigit() && argument.at(1) != QLatin1Char('.');
        if (!optionsEnded && looksLikeOption)
            throw UsageError(QStringLiteral("Unknown option '%1'; run 'quarnhub-cli settings --help'.")
                                 .arg(argument.section(QLatin1Char('='), 0, 0)));
        positional.append(argument);
    }
    if (positional.size() > 2)
        throw UsageError(
            QStringLiteral("settings takes a key and at most one value; run 'quarnhub-cli settings "
                           "--help'."));

    const QStringList keys = Settings::allKeys();
    // Only keys from Settings::allKeys reach shownValue or checkedWrite.
    if (!positional.isEmpty() && !keys.contains(positional.constFirst()))
        throw UsageError(QStringLiteral("Unknown setting '%1'; the keys are: %2.")
                             .arg(positional.constFirst(), keys.join(QStringLiteral(", "))));

    if (positional.size() == 2) {
        const QString &key = positional.at(0);
        const QString &given = positional.at(1);
        const bool credential = PreferenceStore::isCredentialKey(key);
        // A credential given any value except "-" is refused before the store is touched.
        if (credential && given != QLatin1String("-"))
            throw UsageError(QStringLiteral("%1 is a credential and is read from standard input only: "
                                            "quarnhub-cli settings %1 -")
                                 .arg(key));
        // Checked before the store is touched; a refused value writes nothing.
        QString value = given;
        if (given == QLatin1String("-"))
            value = readStandardInputLine().value_or(QString());
        // Blanks around a value are a slip of the shell or the clipboard. A credential is taken exactly as
        // given: a password may begin or end with a blank.
        if (!credential)
            value = value.trimmed();
        // A refused value throws here, before Settings is loaded, so nothing is written.
        const Write write = co_await checkedWrite(key, value);

        const std::shared_ptr<Settings> settings = co_await Settings::getInstance();
        bool persisted = false;
        try {
            // A write that returns false without throwing is reported with the store's last error
            // when it has one.
            persisted = co_await write(*settings);
        } catch (const std::exception &error) {
            throw CommandFailure(QStringLiteral("Failed to save settings: ") + failureText(error));
        }
        if (!persisted) {
            const QString reason = settings->store()->lastError();
            throw CommandFailure(reason.isEmpty() ? QStringLiteral("Failed to save settings.")
                                                  : QStringLiteral("Failed to save settings: ") + reason);
        }
        // The stored value is echoed back as shownValue gives it, so a credential reads "set".
        printLine(out(), key + QStringLiteral(": ") + shownValue(*settings, key));
        co_return kExitSuccess;
    }

    const std::shared_ptr<Settings> settings = co_await Settings::getInstance();
    if (positional.size() == 1) {
        // With a key alone, only the value is printed, without the key.
        printLine(out(), shownValue(*settings, positional.constFirst()));
        co_return kExitSuccess;
    }
    // Every key is printed in the order Settings::allKeys gives.
    for (const QString &key : keys)
        printLine(out(), key + QStringLiteral(": ") + shownValue(*settings, key));
    co_return kExitSuccess;
}

QCoro::Task<int> versionsCommand(QStringList arguments)
{
    const QString help = QStringLiteral(R"(Usage: quarnhub-cli versions

Prints the firmware versions of the maker's catalogue, one per line, in the catalogue's order.

Options:
  -h, --help   Show this help.
)");
    QCommandLineParser parser;
    // No options are declared beyond what parseCommandLine handles; a false result ends the
    // command with success.
    if (!parseCommandLine(parser, arguments, help))
        co_return kExitSuccess;
    if (!parser.positionalArguments().isEmpty())
        throw UsageError(QStringLiteral("versions takes no argument '%1'.")
                             .arg(parser.positionalArguments().constFirst()));
    QStringList versions;
    try {
        versions = co_await QuarnUpdateAPI::getAvailableVersions();
    } catch (const std::exception &error) {
        throw CommandFailure(QStringLiteral("Failed to load versions: ") + failureText(error));
    }
    // Versions are printed in the order the catalogue returned them.
    for (const QString &version : std::as_const(versions))
        printLine(out(), version);
    co_return kExitSuccess;
}

} // namespace Cli
