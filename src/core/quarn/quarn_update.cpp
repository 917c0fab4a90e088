/*
 * Builds a QuarnUpdate from one JSON object of the update catalogue and renders it for the event
 * log. Each key is read through requiredText, which throws a Failure naming the key that is
 * missing or not a string.
 */
#include "quarn/quarn_update.h"

#include "common/failure.h"

#include <QJsonValue>

namespace {

QString requiredText(const QJsonObject &map, const QString &key)
{
    const QJsonValue value = map.value(key);
    if (!value.isString()) {
        // An absent key gives "missing"; {"version": 3} gives "\"version\" is not a string".
        const QString found =
            value.isUndefined() ? QStringLiteral("missing") : QStringLiteral("not a string");
        throw Failure::general(
            QStringLiteral("Invalid release in the update catalogue: \"%1\" is %2").arg(key, found));
    }
    return value.toString();
}

} // namespace

QuarnUpdate QuarnUpdate::parse(const QJsonObject &map)
{
    // Read in the field order, so that the first faulty key is the one reported.
    QString version = requiredText(map, QStringLiteral("version"));
    QString label = requiredText(map, QStringLiteral("label"));
    QString url = requiredText(map, QStringLiteral("url"));
    return QuarnUpdate(std::move(version), std::move(label), std::move(url));
}

QString QuarnUpdate::toString() const
{
    return m_label + QLatin1Char('-') + m_version + QLatin1Char('@') + m_url;
}
