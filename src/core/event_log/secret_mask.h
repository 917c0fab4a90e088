#pragma once

#include <QJsonValue>
#include <QString>
#include <QStringView>

// The one masking of secrets in texts from outside (answers of miners and services, frames of the
// monitoring service) before they are stored in the event log or printed on the console. The values of
// the keys that carry secrets ("pass", "pw", "current_password", "new_password", "password", "token",
// "api_key", in any case, escaped or not) are replaced by a mask.
namespace SecretMask {

bool isSecretKey(QStringView key);

// Masks by a scan of the text as it stands, valid JSON or not: the rest of the text is left as it was,
// a secret value of any kind and length (string, number, object, or one broken off at the end) becomes
// the quoted mask, and a string value that itself holds JSON text is masked inside. A null stays null.
QString scan(QStringView text, QStringView mask);

// Masks a parsed JSON value in place, including JSON text held in its string values; true when anything
// changed. A null stays null.
bool maskJson(QJsonValue &value, const QString &mask);

// Whether the text may hold a secret at all: a key's name, or an escape that could spell one. A cheap
// test that lets most answers through untouched.
bool mayHoldSecret(QStringView text);

} // namespace SecretMask
