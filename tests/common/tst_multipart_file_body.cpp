/*
 * Checks that a multipart upload body streamed from a file yields exactly the bytes of the same
 * body built in memory. Each case writes a seeded pseudo-random image into a temporary directory.
 * It builds the expected body with Http::MultipartBody::finish and the streamed one with
 * finishWithFile, using the same boundary and field. It then reads the streamed device in
 * fixed-size chunks and compares the two. Further slots check that the size is known once the
 * device is opened, that reset and copy give the whole body again, and that a missing file, a file
 * shrunk after open and a write all fail.
 */
#include "common/http.h"
#include "common/multipart_file_body.h"

#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Both builders get this same boundary, so the in-memory and streamed bodies can be compared byte
// for byte.
const QByteArray kBoundary = "QuarnHUBBoundaryAbCdEfGhIjKlMnOpQrStUvWx";

// A release image of `size` bytes, the same for every run.
QByteArray releaseImage(qint64 size)
{
    // Uninitialized skips zero-filling because the loop overwrites every byte; with size 0 the
    // array is empty and the loop never runs.
    QByteArray image(size, Qt::Uninitialized);
    // A fixed seed makes the generator give the same sequence on every run, so a failing row
    // reproduces; bounded(256) yields byte values 0 to 255.
    QRandomGenerator generator(20240611);
    for (qint64 i = 0; i < size; ++i)
        image[i] = char(generator.bounded(256));
    return image;
}

// The upload body as it was built in memory, for the same file.
QByteArray inMemoryBody(const QByteArray &keepSettings, const QString &fileName, const QByteArray &image)
{
    // The expected body is the keep_settings field, then the file part, then whatever finish
    // appends to close it.
    Http::MultipartBody multipart(kBoundary);
    multipart.addField("keep_settings", keepSettings);
    multipart.addFile("file", fileName, "application/octet-stream", image);
    return multipart.finish();
}

// Same boundary and field as inMemoryBody, but the file part is named by its path. The returned
// device must be opened before it is read, and the caller owns it through the unique_ptr.
std::unique_ptr<MultipartFileBody> streamedBody(const QByteArray &keepSettings, const QString &fileName,
                                                const QString &path)
{
    Http::MultipartBody multipart(kBoundary);
    multipart.addField("keep_settings", keepSettings);
    return multipart.finishWithFile("file", fileName, "application/octet-stream", path);
}

// Reads the whole device in chunks of `chunk` bytes, as the network stack does.
QByteArray readInChunks(QIODevice &device, qint64 chunk)
{
    QByteArray all;
    QByteArray buffer(chunk, Qt::Uninitialized);
    // A read of 0 (end) or -1 (error) stops the loop and returns what was read so far, so a short
    // body shows up as a mismatch. The guard caps the loop so a device that never reports its end
    // cannot hang the test.
    for (int guard = 0; guard < 10'000'000; ++guard) {
        const qint64 n = device.read(buffer.data(), chunk);
        if (n <= 0)
            break;
        all.append(buffer.constData(), n);
    }
    return all;
}

} // namespace

class TestMultipartFileBody : public QObject
{
    Q_OBJECT

private:
    // Shared by every slot; each writeRelease replaces release.bin in it.
    QTemporaryDir m_dir;

    QString writeRelease(const QByteArray &image)
    {
        const QString path = m_dir.filePath(QStringLiteral("release.bin"));
        QFile file(path);
        // An empty path means the open failed or the write was short;
        // sameBytesAsTheBodyBuiltInMemory checks for it before going on.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(image) != image.size())
            return {};
        return path;
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void sameBytesAsTheBodyBuiltInMemory_data()
    {
        QTest::addColumn<QByteArray>("keepSettings");
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<qint64>("chunk");
        // Chunk sizes split the body at awkward places: 7 cuts through the head and the image,
        // while 1 << 20 is larger than the whole body, so one read returns it all.
        QTest::newRow("fleet update: no file name")
            << QByteArray("true") << QString() << qint64(100'000) << qint64(16 * 1024);
        QTest::newRow("keep_settings false") << QByteArray("false") << QString() << qint64(4096) << qint64(7);
        QTest::newRow("server-driven: file name")
            << QByteArray("true") << QStringLiteral("quarnos-2.0.1.bin") << qint64(65536) << qint64(1000);
        // A name holding a quote, CR and LF must come out in the streamed head exactly as the
        // in-memory builder writes it.
        QTest::newRow("file name with quote, CR and LF")
            << QByteArray("true") << QStringLiteral("a\"b\r\nc.bin?x=1&y=\"2\"") << qint64(3000)
            << qint64(64);
        QTest::newRow("file name beyond ASCII")
            << QByteArray("false") << QStringLiteral("прошивка-固件.bin") << qint64(1) << qint64(1);
        // Size 0 gives a file part with no content, only its head and the closing boundary.
        QTest::newRow("empty file") << QByteArray("true") << QString() << qint64(0) << qint64(512);
        QTest::newRow("one read for all")
            << QByteArray("true") << QStringLiteral("f.bin") << qint64(70'000) << qint64(1 << 20);
    }
    void sameBytesAsTheBodyBuiltInMemory()
    {
        QFETCH(QByteArray, keepSettings);
        QFETCH(QString, fileName);
        QFETCH(qint64, size);
        QFETCH(qint64, chunk);
        const QByteArray image = releaseImage(size);
        const QString path = writeRelease(image);
        QVERIFY(!path.isEmpty());
        const QByteArray expected = inMemoryBody(keepSettings, fileName, image);

        const std::unique_ptr<MultipartFileBody> body = streamedBody(keepSettings, fileName, path);
        // errorString is passed so a failed open prints its cause.
        QVERIFY2(body->open(QIODevice::ReadOnly), qPrintable(body->errorString()));
        // A non-sequential device allows random access and reset, which
        // readsTheWholeBodyAgainAfterReset relies on.
        QVERIFY(!body->isSequential());
        // The Content-Length, known before a byte is read.
        QCOMPARE(body->size(), qint64(expected.size()));
        QCOMPARE(readInChunks(*body, chunk), expected);
        // After the last chunk, the device must report its end, not just stop returning bytes.
        QVERIFY(body->atEnd());
    }

    // The network stack may send the body again from its start, and a renewed login sends it again.
    void readsTheWholeBodyAgainAfterReset_data()
    {
        QTest::addColumn<qint64>("readBeforeReset");
        // -1 reads everything before the reset; 10 stops inside the field that precedes the file;
        // 5000 stops inside the 20000-byte image.
        QTest::newRow("all of it") << qint64(-1);
        QTest::newRow("within the head") << qint64(10);
        QTest::newRow("within the file") << qint64(5000);
    }
    void readsTheWholeBodyAgainAfterReset()
    {
        QFETCH(qint64, readBeforeReset);
        const QByteArray image = releaseImage(20'000);
        const QString path = writeRelease(image);
        const QByteArray expected = inMemoryBody("true", QString(), image);
        const std::unique_ptr<MultipartFileBody> body = streamedBody("true", QString(), path);
        QVERIFY(body->open(QIODevice::ReadOnly));
        if (readBeforeReset < 0)
            QCOMPARE(body->readAll(), expected);
        else
            QCOMPARE(body->read(readBeforeReset), expected.left(readBeforeReset));
        // reset must return to offset 0, so the next read starts from the first boundary again.
        QVERIFY(body->reset());
        QCOMPARE(readInChunks(*body, 333), expected);

        // A copy is a new, closed body with the same bytes.
        const std::unique_ptr<MultipartFileBody> again = body->copy();
        QVERIFY(!again->isOpen());
        QVERIFY(again->open(QIODevice::ReadOnly));
        QCOMPARE(again->size(), qint64(expected.size()));
        QCOMPARE(again->readAll(), expected);
    }

    void aMissingFileCannotBeOpened()
    {
        const std::unique_ptr<MultipartFileBody> body =
            streamedBody("true", QString(), m_dir.filePath(QStringLiteral("gone.bin")));
        // The path does not exist, so open fails, sets an error text and leaves the device closed.
        QVERIFY(!body->open(QIODevice::ReadOnly));
        QVERIFY(!body->errorString().isEmpty());
        QVERIFY(!body->isOpen());
    }

    // A release file that shrinks under the upload ends it with an error, never with a short image.
    void aFileThatShrinksFailsTheRead()
    {
        const QByteArray image = releaseImage(50'000);
        const QString path = writeRelease(image);
        const std::unique_ptr<MultipartFileBody> body = streamedBody("true", QString(), path);
        QVERIFY(body->open(QIODevice::ReadOnly));
        const qint64 announced = body->size();
        // The size was announced from the 50000-byte image at open; the file is then cut to 10000
        // bytes before any read.
        QVERIFY(QFile::resize(path, 10'000));
        const QByteArray read = readInChunks(*body, 4096);
        QVERIFY(read.size() < announced);
        // The read must end short with an error mentioning "ended before", not pad or silently
        // stop.
        QVERIFY2(body->errorString().contains(QStringLiteral("ended before")),
                 qPrintable(body->errorString()));
    }

    void cannotBeWritten()
    {
        const QString path = writeRelease(releaseImage(10));
        const std::unique_ptr<MultipartFileBody> body = streamedBody("true", QString(), path);
        // Only read-only opening is accepted; ReadWrite is refused.
        QVERIFY(!body->open(QIODevice::ReadWrite));
        QVERIFY(body->open(QIODevice::ReadOnly));
        // QIODevice itself warns and returns -1 when writing to a read-only device; ignoreMessage
        // keeps the expected warning from failing the test.
        QTest::ignoreMessage(QtWarningMsg, "QIODevice::write (MultipartFileBody): ReadOnly device");
        QCOMPARE(body->write("x"), qint64(-1));
    }
};

QTEST_GUILESS_MAIN(TestMultipartFileBody)
#include "tst_multipart_file_body.moc"
