#pragma once

// What a firmware upload's body must be, byte for byte: the body that the in-memory multipart builder
// gives for the upload's own boundary, its "keep_settings" field and the release file's content.

#include "common/http.h"
#include "fake_update_service.h"
#include "http_server_core.h"

inline QByteArray expectedUploadBody(const HttpRequest &upload, const QByteArray &keepSettings,
                                     const QString &fileName, const QString &releasePath, qint64 releaseSize)
{
    const QByteArray contentType = upload.header("Content-Type");
    const qsizetype at = contentType.indexOf("boundary=");
    if (at < 0)
        return {};
    Http::MultipartBody multipart(contentType.mid(at + 9));
    multipart.addField("keep_settings", keepSettings);
    multipart.addFile("file", fileName, "application/octet-stream",
                      FakeUpdateService::fileContent(releasePath, 0, releaseSize));
    return multipart.finish();
}
