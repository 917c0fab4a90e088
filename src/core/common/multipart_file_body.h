#pragma once

#include <QByteArray>
#include <QFile>
#include <QIODevice>
#include <QString>

#include <memory>

// The body of a firmware upload as it goes out: the part headers before the file, the file's bytes read
// from disk a chunk at a time, then what closes the body. A release of any size costs a few kilobytes of
// memory, whatever the number of miners being updated at once. Random access, so that the network stack
// can send it again from its start (a connection that closed before the miner answered).
class MultipartFileBody : public QIODevice
{
    Q_OBJECT
public:
    MultipartFileBody(QByteArray head, QString filePath, QByteArray tail, QObject *parent = nullptr);
    ~MultipartFileBody() override;

    // Opens the file for reading (ReadOnly only); false with errorString() when it cannot be read. The file
    // stays open, and its size fixed, until close().
    bool open(OpenMode mode) override;
    void close() override;
    bool isSequential() const override { return false; }
    // The Content-Length: head, file and tail (the file's size as found at open()).
    qint64 size() const override;

    // A new, closed body with the same pieces, for sending the same upload once more.
    std::unique_ptr<MultipartFileBody> copy() const;

    const QByteArray &head() const { return m_head; }
    const QByteArray &tail() const { return m_tail; }
    QString filePath() const { return m_file.fileName(); }

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 size) override;

private:
    QByteArray m_head;
    QFile m_file;
    QByteArray m_tail;
    qint64 m_fileSize = 0;
};
