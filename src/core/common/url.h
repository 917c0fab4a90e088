#pragma once

#include <QString>
#include <QUrl>

// The one URL join and the one https check of the core.
namespace Url {

// The base address with `path` appended to its path, with exactly one "/" between them: a miner's
// "http://10.0.0.7/" and "api/v1/info" give "http://10.0.0.7/api/v1/info". Scheme, host and port stay.
QUrl join(const QUrl &base, const QString &path);

// Whether the address is a valid https address with a host: firmware and hub answers come over verified
// TLS or not at all.
bool isHttps(const QUrl &url);
bool isHttps(const QString &address);

} // namespace Url
