/*
 * Joins an address's path with a further path and checks for https addresses; the text overload
 * parses its string before making the same check.
 */
#include "common/url.h"

namespace Url {

QUrl join(const QUrl &base, const QString &path)
{
    QString basePath = base.path();
    // Every slash at the seam is removed first, so "/a//" and "//b" give "/a/b".
    while (basePath.endsWith(QLatin1Char('/')))
        basePath.chop(1);
    QStringView tail(path);
    while (tail.startsWith(QLatin1Char('/')))
        tail = tail.mid(1);
    QUrl joined = base;
    joined.setPath(basePath + QLatin1Char('/') + tail);
    return joined;
}

bool isHttps(const QUrl &url)
{
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty();
}

bool isHttps(const QString &address)
{
    return isHttps(QUrl(address));
}

} // namespace Url
