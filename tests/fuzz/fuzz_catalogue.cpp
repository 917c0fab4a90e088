// The maker's catalogue: a releases answer (an array of objects with "version", "label" and "url") and a
// versions answer (an array of texts), decoded as the catalogue client does; and the query of a lookup,
// whose texts come from the miners' answers, form-encoded.
#include "common/failure.h"
#include "fuzz_input.h"
#include "quarn/quarn_update.h"
#include "quarn/quarn_update_api.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray body(reinterpret_cast<const char *>(data), qsizetype(size));
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (document.isArray()) {
        for (const QJsonValue &element : document.array()) {
            try {
                const QuarnUpdate release = QuarnUpdate::parse(element.toObject());
                const QString text = release.toString();
                if (!text.contains(u'@'))
                    fuzzFailure("the text form of a release is label-version@url", body, text.toUtf8());
            } catch (const Failure &) {
                // An element without its three texts fails the whole lookup.
            }
            (void)element.toString();
        }
    }

    // The three texts of a lookup, cut from the same bytes.
    const QList<QByteArray> parts = splitInput(data, size, 3);
    const QList<QPair<QString, QString>> query = {
        {QStringLiteral("minerName"), QString::fromUtf8(parts.at(0))},
        {QStringLiteral("platform"), QString::fromUtf8(parts.at(1))},
        {QStringLiteral("installationType"), QString::fromUtf8(parts.at(2))}};
    const QByteArray encoded = QuarnUpdateAPI::formEncode(query);
    for (const char c : encoded) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                             QByteArrayView("-._~+%=&").contains(c);
        if (!allowed)
            fuzzFailure("a form-encoded query holds only unreserved characters and escapes", body, encoded);
    }
    const QUrl url = QuarnUpdateAPI::catalogueUrl(query);
    if (!url.isValid())
        fuzzFailure("the catalogue address of any lookup is valid", body, url.toString().toUtf8());
    return 0;
}
