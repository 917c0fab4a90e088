#pragma once

#include "sha256.h"
#include <QByteArray>
#include <QByteArrayView>

#include <QList>
#include <QPair>
#include <QString>

using HttpHeaderList = QList<QPair<QByteArray, QByteArray>>;

// One part of a multipart/form-data body, as a fake device saw it.
struct MultipartPart
{
    HttpHeaderList headers;   // the part's own headers, in order, names in their original case
    QByteArray name;          // the "name" parameter of Content-Disposition
    QByteArray filename;      // the "filename" parameter (empty when absent)
    bool hasFilename = false; // the part carried a "filename" parameter (a file part)
    QByteArray contentType;   // the part's Content-Type (empty when absent)
    qint64 size = 0;          // length of the content in bytes
    QByteArray sha256;        // SHA-256 of the content (raw 32 bytes)
    QByteArray content;       // the content itself, kept while it is at most the parser's keep limit
    bool contentKept = true;  // false when the content was larger than the keep limit

    // The content as text (text fields such as "keep_settings").
    QString text() const { return QString::fromUtf8(content); }
};

// A strict, streaming multipart/form-data parser, fed chunk by chunk as the body arrives, so that a
// firmware upload of any size costs only the keep limit in memory. It accepts what a careful client
// writes and nothing else:
//   - the Content-Type is multipart/form-data with a boundary parameter that is unquoted and made of
//     1 to 70 letters and digits (a miner's small web server parses nothing more);
//   - the body starts with the first delimiter (no preamble), every part has header lines "Name: value"
//     ending with an empty line and a Content-Disposition "form-data" with a "name" parameter, every part
//     ends with CRLF before the next delimiter, and the closing delimiter may be followed only by CRLF;
//   - no two parts share a name.
// The first fault is kept in error() and ends parsing; the rest of the body is ignored.
class MultipartParser
{
public:
    // Contents up to keepLimit bytes are kept in MultipartPart::content.
    explicit MultipartParser(const QByteArray &contentType, qint64 keepLimit = 1024 * 1024);

    // Feeds the next chunk of the body.
    void feed(QByteArrayView chunk);
    // Ends the body; reports a body that stopped before its closing delimiter.
    void finish();

    bool ok() const { return m_error.isEmpty(); }
    const QString &error() const { return m_error; }
    const QByteArray &boundary() const { return m_boundary; }
    const QList<MultipartPart> &parts() const { return m_parts; }

    // Parses the boundary parameter of a multipart/form-data content type under the rules above;
    // returns it, or an empty array with the reason in *error.
    static QByteArray boundaryOf(const QByteArray &contentType, QString *error);

private:
    enum class State { Preamble, AfterDelimiter, PartHeaders, Content, Epilogue, Failed };

    void fail(const QString &error);
    void process();
    bool parseHeaders(const QByteArray &block);
    void appendContent(QByteArrayView data);
    void closePart();

    QByteArray m_boundary;
    QByteArray m_delimiter; // CRLF "--" boundary: what ends a part's content
    qint64 m_keepLimit;
    State m_state = State::Failed;
    QByteArray m_pending;
    QList<MultipartPart> m_parts;
    Sha256 m_hash;
    QString m_error;
};
