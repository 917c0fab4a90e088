#pragma once

#include <QHostAddress>
#include <QList>
#include <QString>

#include <optional>

// The checks of the settings form, run only when the operator saves. Each check returns the message shown
// under its field, or nothing when the text passes. The messages are English whatever the interface
// language.
namespace SettingsValidators {

inline const QString kRequiredMessage = QStringLiteral("This field cannot be empty.");
inline const QString kIpv4Message = QStringLiteral("This field requires a valid IP.");
inline const QString kNumericMessage = QStringLiteral("Value must be numeric.");
inline const QString kWholeNumberMessage = QStringLiteral("Value must be a whole number.");

// "Value must be greater than or equal to N."
QString atLeastMessage(int minimum);
// "Value must be less than or equal to N."
QString atMostMessage(int maximum);

// Fails on an empty text, or one made of white space only.
std::optional<QString> required(const QString &text);
// Four groups of one to three decimal digits separated by ".", each group at most 255; leading zeros are
// accepted.
std::optional<QString> ipv4(const QString &text);
// Fails unless the text, white space around it ignored, is a decimal number (integer or with a fraction
// and exponent).
std::optional<QString> numeric(const QString &text);
// For a numeric text: fails when its value is below `minimum` (above `maximum`).
std::optional<QString> atLeast(const QString &text, int minimum);
std::optional<QString> atMost(const QString &text, int maximum);

// The value to store for a text that passed its checks. A text that passed but cannot be stored as its
// setting (2.5 where a whole number is stored) gives the message that refuses it at its field.
struct WholeNumber
{
    std::optional<int> value;
    QString message;
};
// The monitoring servers offered, in order: the code stored and the text shown (never translated). The
// settings form offers these and no other.
struct MonitoringServer
{
    QString code;
    QString text;
};
const QList<MonitoringServer> &monitoringServers();

// A decimal integer (sign allowed, white space around it ignored) within the range of an int.
WholeNumber toWholeNumber(const QString &text);

struct Address
{
    std::optional<QHostAddress> value;
    QString message;
};
// The IPv4 address of a dotted text, each group read as a decimal number: "010.001.002.003" is 10.1.2.3.
// (The platform's own parser reads a leading zero as octal, 010 as 8, and refuses 08 and 09.)
Address toIpv4Address(const QString &text);

} // namespace SettingsValidators
