/*
 * Checks the text of settings fields and turns accepted text into the value to store. The check
 * functions return a message or nothing; the converters return a value or a message, never both.
 * Shared patterns are built once in function-local statics, and numberOf is the common parse
 * behind numeric, atLeast and atMost.
 */
#include "settings/settings_validators.h"

#include <QRegularExpression>

#include <limits>

namespace SettingsValidators {

namespace {

const QRegularExpression &ipv4Pattern()
{
    // \z is used rather than $, so a trailing newline fails the match; the text is not trimmed, so
    // surrounding spaces fail too.
    static const QRegularExpression pattern(
        QStringLiteral(R"(^([0-9]{1,3})\.([0-9]{1,3})\.([0-9]{1,3})\.([0-9]{1,3})\z)"));
    return pattern;
}

const QRegularExpression &decimalPattern()
{
    // Accepts forms such as 12, +3., .5 and 1e-3; words such as inf or nan, hex and thousands
    // separators fail.
    static const QRegularExpression pattern(
        QStringLiteral(R"(^[+-]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][+-]?[0-9]+)?\z)"));
    return pattern;
}

std::optional<double> numberOf(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (!decimalPattern().match(trimmed).hasMatch())
        return std::nullopt;
    bool ok = false;
    // The pattern alone does not decide: the conversion's own ok flag must also hold.
    const double value = trimmed.toDouble(&ok);
    if (!ok)
        return std::nullopt;
    return value;
}

} // namespace

QString atLeastMessage(int minimum)
{
    return QStringLiteral("Value must be greater than or equal to ") + QString::number(minimum) +
           QStringLiteral(".");
}

QString atMostMessage(int maximum)
{
    return QStringLiteral("Value must be less than or equal to ") + QString::number(maximum) +
           QStringLiteral(".");
}

std::optional<QString> required(const QString &text)
{
    if (text.trimmed().isEmpty())
        return kRequiredMessage;
    return std::nullopt;
}

std::optional<QString> ipv4(const QString &text)
{
    const QRegularExpressionMatch match = ipv4Pattern().match(text);
    if (!match.hasMatch())
        return kIpv4Message;
    for (int group = 1; group <= 4; ++group) {
        if (match.captured(group).toInt() > 255)
            return kIpv4Message;
    }
    return std::nullopt;
}

std::optional<QString> numeric(const QString &text)
{
    if (!numberOf(text))
        return kNumericMessage;
    return std::nullopt;
}

std::optional<QString> atLeast(const QString &text, int minimum)
{
    const std::optional<double> value = numberOf(text);
    if (!value)
        return kNumericMessage;
    // Compared as a double: 2.5 passes atLeast 2, and toWholeNumber is what refuses it.
    if (*value < minimum)
        return atLeastMessage(minimum);
    return std::nullopt;
}

std::optional<QString> atMost(const QString &text, int maximum)
{
    const std::optional<double> value = numberOf(text);
    if (!value)
        return kNumericMessage;
    if (*value > maximum)
        return atMostMessage(maximum);
    return std::nullopt;
}

const QList<MonitoringServer> &monitoringServers()
{
    static const QList<MonitoringServer> list{
        {QStringLiteral("de"), QStringLiteral("1 - Germany")},
        {QStringLiteral("ru1"), QStringLiteral("2 - Russia 1")},
        {QStringLiteral("ru2"), QStringLiteral("3 - Russia 2")},
        {QStringLiteral("fr"), QStringLiteral("4 - France ")},
        {QStringLiteral("me"), QStringLiteral("5 - Middle East ")},
    };
    return list;
}

WholeNumber toWholeNumber(const QString &text)
{
    static const QRegularExpression integerPattern(QStringLiteral(R"(^[+-]?[0-9]+\z)"));
    const QString trimmed = text.trimmed();
    if (!integerPattern.match(trimmed).hasMatch())
        return {std::nullopt, kWholeNumberMessage};
    bool ok = false;
    const qlonglong value = trimmed.toLongLong(&ok);
    // The sign picks the message when the conversion overflows: -99999999999999999999 fails
    // toLongLong and gets the lower bound message, and the same digits without the sign get the
    // upper bound one. 3000000000 converts but exceeds int, so it gets the upper bound.
    const bool negative = trimmed.startsWith(QLatin1Char('-'));
    if ((!ok && !negative) || value > std::numeric_limits<int>::max())
        return {std::nullopt, atMostMessage(std::numeric_limits<int>::max())};
    if (!ok || value < std::numeric_limits<int>::min())
        return {std::nullopt, atLeastMessage(std::numeric_limits<int>::min())};
    return {int(value), {}};
}

Address toIpv4Address(const QString &text)
{
    const QRegularExpressionMatch match = ipv4Pattern().match(text);
    if (!match.hasMatch())
        return {std::nullopt, kIpv4Message};
    quint32 address = 0;
    for (int group = 1; group <= 4; ++group) {
        const int part = match.captured(group).toInt();
        if (part > 255)
            return {std::nullopt, kIpv4Message};
        address = (address << 8) | quint32(part);
    }
    return {QHostAddress(address), {}};
}

} // namespace SettingsValidators
