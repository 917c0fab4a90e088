/*
 * Decodes answer bodies into QJsonValue, writes compact JSON text, and renders decoded values for
 * messages. tryDecode is the single parser: decode and decodeObject throw a general Failure on top
 * of it, and rawObject uses decodeObject only as a check before returning the body's own bytes.
 * The text overloads serialize any value, and orderedObject builds on them to write keys in the
 * caller's order beside values that are already JSON text. typeName and textForm turn values into
 * words for error messages.
 */
#include "common/json.h"

#include "common/failure.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <cmath>

namespace Json {

std::optional<QJsonValue> tryDecode(const QByteArray &body, QString *reason)
{
    // QJsonDocument reads only objects and arrays at the top; a one-element array reads any value.
    QJsonParseError error;
    // Brackets let any single value parse: a body of 42 reads as [42]. A body of 1,2 reads as a
    // two-element array, and an empty body reads as [], so the size check below rejects both.
    const QJsonDocument document = QJsonDocument::fromJson("[" + body + "]", &error);
    // The added "[" moves every parse offset one byte to the right. Subtracting 1 gives the offset
    // within the caller's body, and std::max keeps an error at offset 0 from reporting -1.
    if (error.error != QJsonParseError::NoError || !document.isArray() || document.array().size() != 1) {
        if (reason) {
            *reason = error.error != QJsonParseError::NoError
                          ? error.errorString() + QStringLiteral(" at offset ") +
                                QString::number(std::max(0, error.offset - 1))
                          : QStringLiteral("not a single JSON value");
        }
        return std::nullopt;
    }
    return document.array().at(0);
}

QJsonValue decode(const QByteArray &body)
{
    QString reason;
    std::optional<QJsonValue> value = tryDecode(body, &reason);
    if (!value)
        throw Failure::general(QStringLiteral("Invalid JSON answer: ") + reason);
    return *value;
}

QJsonObject decodeObject(const QByteArray &body, const QString &what)
{
    const QJsonValue value = decode(body);
    // A body of [1] fails as "The answer is an array, not a JSON object" with the default what.
    if (!value.isObject())
        throw Failure::general(QStringLiteral("%1 is %2, not a JSON object").arg(what, typeName(value)));
    return value.toObject();
}

QByteArray text(const QJsonValue &value)
{
    if (value.isObject())
        return QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    if (value.isArray())
        return QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    // QJsonDocument only writes objects and arrays, so a scalar goes inside a one-element array.
    // Because compact output has no blanks, cutting the first and last byte leaves exactly the
    // value: "a" is written as ["a"] and cut back to "a".
    QJsonArray wrapper;
    wrapper.append(value.isUndefined() ? QJsonValue() : value);
    const QByteArray wrapped = QJsonDocument(wrapper).toJson(QJsonDocument::Compact);
    return wrapped.mid(1, wrapped.size() - 2);
}

QByteArray text(const std::optional<QString> &value)
{
    // The string is quoted and escaped through the QJsonValue overload, while an absent one
    // becomes the bare literal null.
    return value ? text(QJsonValue(*value)) : QByteArrayLiteral("null");
}

QByteArray orderedObject(const Members &members)
{
    QByteArray object = "{";
    for (const auto &[key, value] : members) {
        // A size above 1 means a member already follows the "{", so the comma goes between
        // members. Members ("a","1") and ("b","true") give {"a":1,"b":true}.
        if (object.size() > 1)
            object += ',';
        // Keys are escaped as JSON strings, but values are appended exactly as given, so each must
        // already be valid JSON text.
        object += text(QJsonValue(key)) + ':' + value;
    }
    return object + '}';
}

QString typeName(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Null:
        return QStringLiteral("null");
    case QJsonValue::Bool:
        return QStringLiteral("a boolean");
    case QJsonValue::Double:
        return QStringLiteral("a number");
    case QJsonValue::String:
        return QStringLiteral("a text");
    case QJsonValue::Array:
        return QStringLiteral("an array");
    case QJsonValue::Object:
        return QStringLiteral("an object");
    case QJsonValue::Undefined:
        break;
    }
    // Undefined leaves the switch and lands here, and so does any type value the switch does not
    // name.
    return QStringLiteral("missing");
}

QString textForm(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Object: {
        const QJsonObject object = value.toObject();
        QStringList members;
        // QJsonObject iterates its keys in sorted order, so members appear sorted, not in the
        // answer's order.
        for (auto it = object.begin(); it != object.end(); ++it)
            members.append(it.key() + QStringLiteral(": ") + textForm(it.value()));
        return QLatin1Char('{') + members.join(QStringLiteral(", ")) + QLatin1Char('}');
    }
    case QJsonValue::Array: {
        QStringList elements;
        for (const QJsonValue &element : value.toArray())
            elements.append(textForm(element));
        return QLatin1Char('[') + elements.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double: {
        const double number = value.toDouble();
        // Whole numbers under 1e15 in magnitude print as integers, so 65.0 shows as 65. Any other
        // number prints with 17 significant digits, so that distinct doubles stay distinct.
        if (std::trunc(number) == number && std::abs(number) < 1e15)
            return QString::number(qint64(number));
        return QString::number(number, 'g', 17);
    }
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        break;
    }
    return QStringLiteral("null");
}

std::optional<QString> stringAt(const QJsonObject &object, const QString &key)
{
    // A missing key yields an undefined value, and like a null or a number it gives none.
    const QJsonValue value = object.value(key);
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

QByteArray rawObject(const QByteArray &body, const QString &what)
{
    // The decoded object is discarded; the call only throws when the body is not one JSON object.
    decodeObject(body, what); // checked whole; the bytes themselves go on unchanged
    // Blanks that JSON allows around the value are dropped; every byte between them is kept.
    return body.trimmed();
}

} // namespace Json
