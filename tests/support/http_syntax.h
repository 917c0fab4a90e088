#pragma once

#include <QByteArrayView>

// HTTP's "token" (RFC 9110 tchar): method names, header names and multipart header names.
inline bool isHttpToken(QByteArrayView text)
{
    if (text.isEmpty())
        return false;
    for (char c : text) {
        const bool tokenChar = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                               QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
        if (!tokenChar)
            return false;
    }
    return true;
}
