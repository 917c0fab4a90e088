#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QLatin1String>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

// The one JSON helper of the core: decoding peers' answers, writing compact texts with keys in a chosen
// order (QJsonObject sorts them), and the text form of a decoded value in messages.
namespace Json {

// Decodes one JSON value of any kind (an object, an array, a text, a number, ...). A body that is no JSON
// fails with a general failure that names the reason and the offset, never quoting the body: an answer
// may carry a token.
QJsonValue decode(const QByteArray &body);
// The same without throwing: none when the body is no JSON, with the reason (and offset) in `reason`.
std::optional<QJsonValue> tryDecode(const QByteArray &body, QString *reason = nullptr);

// Decodes a JSON object; anything else fails with "<what> is <type>, not a JSON object".
QJsonObject decodeObject(const QByteArray &body, const QString &what = QStringLiteral("The answer"));

// The compact JSON text of any value; undefined is written as null.
QByteArray text(const QJsonValue &value);
// A text, or null when there is none.
QByteArray text(const std::optional<QString> &value);

// A JSON object with its keys in the order given; the values are JSON texts already.
using Members = std::vector<std::pair<QLatin1String, QByteArray>>;
QByteArray orderedObject(const Members &members);

// What a JSON value is, for messages: "a text", "an object", "null", "missing", ...
QString typeName(const QJsonValue &value);

// The text form of a decoded answer in messages: {key: value, ...}, [a, b], texts unquoted, whole numbers
// without a fraction.
QString textForm(const QJsonValue &value);

// A text member of an object, or none when it is missing or not a text.
std::optional<QString> stringAt(const QJsonObject &object, const QString &key);

// The answer's own bytes when they hold one JSON object, without the blanks around it: a miner's answer is
// passed on as it came, with its key order and number forms (a 65.0 stays 65.0). Fails as decodeObject.
QByteArray rawObject(const QByteArray &body, const QString &what = QStringLiteral("The answer"));

} // namespace Json
