/*
 * A read-only, random-access QIODevice that reads as head bytes, then the file's bytes, then tail
 * bytes, in one stream. open fixes the file's size, and size() adds it to the two in-memory
 * pieces. readData maps the current position to the piece it falls in and keeps crossing piece
 * boundaries until the request is filled or the stream ends. copy builds a fresh, closed body over
 * the same path, which must be opened before it is read.
 */
#include "common/multipart_file_body.h"

#include <algorithm>
#include <cstring>

MultipartFileBody::MultipartFileBody(QByteArray head, QString filePath, QByteArray tail, QObject *parent)
    : QIODevice(parent), m_head(std::move(head)), m_file(filePath), m_tail(std::move(tail))
{}

MultipartFileBody::~MultipartFileBody()
{
    // This closes the QIODevice side if it is open, then the file.
    close();
}

bool MultipartFileBody::open(OpenMode mode)
{
    // Masking with ReadWrite rejects WriteOnly and ReadWrite, and accepts only a mode whose access
    // bits are exactly ReadOnly.
    if ((mode & ReadWrite) != ReadOnly) {
        setErrorString(QStringLiteral("A file body can only be read"));
        return false;
    }
    if (!m_file.open(QIODevice::ReadOnly)) {
        setErrorString(m_file.errorString());
        return false;
    }
    // The size is captured once here. Bytes the file gains later are never sent, and a file that
    // shrinks is caught in readData.
    m_fileSize = m_file.size();
    // Unbuffered: the network stack reads in chunks of its own; a second buffer here would only copy.
    return QIODevice::open(ReadOnly | Unbuffered);
}

void MultipartFileBody::close()
{
    if (isOpen())
        QIODevice::close();
    m_file.close();
}

qint64 MultipartFileBody::size() const
{
    // Before open the file's share is 0, so the size counts only the head and the tail.
    return m_head.size() + m_fileSize + m_tail.size();
}

std::unique_ptr<MultipartFileBody> MultipartFileBody::copy() const
{
    return std::make_unique<MultipartFileBody>(m_head, m_file.fileName(), m_tail);
}

qint64 MultipartFileBody::readData(char *data, qint64 maxSize)
{
    // The device is unbuffered, so pos() is the stream offset of the next byte to deliver,
    // including after a seek back to the start.
    qint64 at = pos();
    qint64 done = 0;
    const qint64 headSize = m_head.size();
    const qint64 fileEnd = headSize + m_fileSize;
    // With a 100-byte head, a 1000-byte file and a 40-byte tail, a 200-byte read at position 90
    // takes 10 head bytes and then file bytes 0 to 189.
    while (done < maxSize && at < size()) {
        qint64 n = 0;
        if (at < headSize) {
            n = std::min(maxSize - done, headSize - at);
            std::memcpy(data + done, m_head.constData() + at, size_t(n));
        } else if (at < fileEnd) {
            const qint64 inFile = at - headSize;
            // A seek is needed only when the file's position disagrees with the stream's, as after
            // a rewind for a resend.
            if (m_file.pos() != inFile && !m_file.seek(inFile)) {
                setErrorString(m_file.errorString());
                return -1;
            }
            n = m_file.read(data + done, std::min(maxSize - done, fileEnd - at));
            if (n <= 0) {
                // The release file shrank or failed under the upload: the miner must not get a short image.
                setErrorString(n < 0 ? m_file.errorString()
                                     : QStringLiteral("The file %1 ended before its %2 bytes")
                                           .arg(m_file.fileName())
                                           .arg(m_fileSize));
                return -1;
            }
        } else {
            const qint64 inTail = at - fileEnd;
            // The tail is in memory, so a copy of the rest of it, bounded by the request, always
            // succeeds.
            n = std::min(maxSize - done, qint64(m_tail.size()) - inTail);
            std::memcpy(data + done, m_tail.constData() + inTail, size_t(n));
        }
        done += n;
        at += n;
    }
    return done;
}

qint64 MultipartFileBody::writeData(const char *, qint64)
{
    // Every write fails, matching the read-only open.
    return -1;
}
