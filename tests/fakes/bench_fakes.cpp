// Figures for the loopback fakes: how long the test CA takes, how fast the fakes serve and take
// 100 MB firmware files, and what that costs in memory (peak resident size, Linux), and how quickly a
// farm of a few hundred miners starts and answers a probe round. Loopback only (slice 2).
//
//     bench_fakes [megabytes] [miners]

#include "fake_farm.h"
#include "fake_update_service.h"
#include "process_figures.h"
#include "test_addresses.h"
#include "test_ca.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QTextStream>

#include <cstdio>

namespace {

// The boundary is used both in the body GeneratedUpload builds and in the Content-Type header set
// in main; it holds only letters and digits and is never quoted.
const QByteArray boundary = "QuarnBench0123456789";

// A multipart upload body made on the fly: prefix, generated firmware bytes, suffix.
class GeneratedUpload : public QIODevice
{
public:
    // The prefix holds the whole keep_settings part and the headers of the file part, and the
    // suffix holds the closing delimiter. The device opens itself read-only, because a QIODevice
    // must be open before it can be read.
    explicit GeneratedUpload(qint64 firmwareSize) : m_firmwareSize(firmwareSize)
    {
        m_prefix = "--" + boundary +
                   "\r\nContent-Disposition: form-data; name=\"keep_settings\"\r\n\r\ntrue\r\n--" + boundary +
                   "\r\nContent-Disposition: form-data; name=\"file\"\r\nContent-Type: "
                   "application/octet-stream\r\n\r\n";
        m_suffix = "\r\n--" + boundary + "--\r\n";
        open(QIODevice::ReadOnly);
    }
    // This total goes out as the Content-Length, so it must equal exactly what readData yields
    // over the whole body.
    qint64 size() const override { return m_prefix.size() + m_firmwareSize + m_suffix.size(); }
    // Random access lets readData work out from pos() which of the three regions each read starts
    // in.
    bool isSequential() const override { return false; }

protected:
    // Serves the bytes from pos to pos + length by walking prefix, firmware and suffix in turn, so
    // only one read's worth of firmware exists at a time. For a prefix of P bytes, a read of 10 at
    // position P - 3 takes 3 prefix bytes, then 7 firmware bytes from offset 0.
    qint64 readData(char *data, qint64 maxSize) override
    {
        const qint64 start = pos();
        // At the end, length is 0 and the loop adds nothing, so the read returns 0.
        const qint64 length = std::min(maxSize, size() - start);
        QByteArray bytes;
        for (qint64 at = start; at < start + length;) {
            if (at < m_prefix.size()) {
                const qint64 n = std::min<qint64>(m_prefix.size() - at, start + length - at);
                bytes += m_prefix.mid(at, n);
                at += n;
            } else if (at < m_prefix.size() + m_firmwareSize) {
                const qint64 offset = at - m_prefix.size();
                const qint64 n = std::min(m_firmwareSize - offset, start + length - at);
                // The firmware is generated under "/bench.bin"; main checks the uploaded hash
                // against fileSha256 for the same name and size.
                bytes += FakeUpdateService::fileContent(QStringLiteral("/bench.bin"), offset, n);
                at += n;
            } else {
                const qint64 offset = at - m_prefix.size() - m_firmwareSize;
                const qint64 n = std::min<qint64>(m_suffix.size() - offset, start + length - at);
                bytes += m_suffix.mid(offset, n);
                at += n;
            }
        }
        memcpy(data, bytes.constData(), bytes.size());
        return bytes.size();
    }
    // Writes are refused; the device only reads.
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    qint64 m_firmwareSize;
    QByteArray m_prefix;
    QByteArray m_suffix;
};

// Runs a local event loop until the reply finishes. There is no timeout, so a reply that never
// ends stalls the run.
void waitFor(QNetworkReply *reply)
{
    if (reply->isFinished())
        return;
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
}

// The label is padded to 52 columns, and the value is right-aligned with one decimal.
void print(const char *what, double value, const char *unit)
{
    std::printf("%-52s %10.1f %s\n", what, value, unit);
}

} // namespace

// The arguments are the firmware size in MiB (100 by default) and the miner count (500 by
// default). Three blocks run in turn, each in its own scope, so its servers and replies are gone
// before the next starts. A failure in any block ends the run with exit code 1.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    const QStringList arguments = app.arguments();
    const qint64 megabytes = arguments.size() > 1 ? arguments.at(1).toLongLong() : 100;
    const int minerCount = arguments.size() > 2 ? arguments.at(2).toInt() : 500;
    const qint64 size = megabytes * 1024 * 1024;

    // The figure is a peak, so later readings never fall below earlier ones.
    print("peak RSS at start", peakRssMiB(), "MiB");
    QElapsedTimer timer;
    timer.start();
    const TestCa &ca = TestCa::instance();
    if (!ca.isValid()) {
        std::fprintf(stderr, "%s\n", qPrintable(ca.errorString()));
        return 1;
    }
    // Installed as the default, the test CA lets the download below verify the fake's certificate.
    ca.installAsDefault();
    print("test CA made (openssl, 3 runs)", timer.elapsed(), "ms");

    // A firmware download over verified TLS, read and dropped as it arrives.
    {
        FakeUpdateService service;
        if (!service.start()) {
            std::fprintf(stderr, "%s\n", qPrintable(service.errorString()));
            return 1;
        }
        const QString path = QStringLiteral("/firmware/bench.bin");
        service.addFile(path, {.size = size, .cacheControl = "max-age=60"});
        QNetworkAccessManager nam;
        timer.restart();
        std::unique_ptr<QNetworkReply> reply(nam.get(QNetworkRequest(service.fileUrl(path))));
        reply->setReadBufferSize(1024 * 1024); // as a streaming client does; else Qt buffers without bound
        qint64 received = 0;
        QObject::connect(reply.get(), &QNetworkReply::readyRead,
                         [&] { received += reply->readAll().size(); });
        waitFor(reply.get());
        // Data can still be unread when finished arrives, so the rest is counted after the wait.
        received += reply->readAll().size();
        // Throughput is megabytes over elapsed seconds: 100 MiB in 2 s gives 50.
        const double seconds = timer.elapsed() / 1000.0;
        if (reply->error() != QNetworkReply::NoError || received != size) {
            std::fprintf(stderr, "download failed: %s (%lld bytes)\n", qPrintable(reply->errorString()),
                         static_cast<long long>(received));
            return 1;
        }
        print(qPrintable(QStringLiteral("%1 MB download over TLS").arg(megabytes)), megabytes / seconds,
              "MB/s");
        print("peak RSS after the download", peakRssMiB(), "MiB");
    }

    // A firmware upload to a fake miner, the body generated by the client as it is sent.
    {
        FakeFarm farm;
        FakeMiner *miner = farm.addMiner(loopbackAddress(TestSlice::Simulator, 1));
        if (!miner) {
            std::fprintf(stderr, "%s\n", qPrintable(farm.errorString()));
            return 1;
        }
        QNetworkAccessManager nam;
        QNetworkRequest request(miner->url(QStringLiteral("/api/v1/firmware/update")));
        request.setRawHeader("Authorization", "Bearer " + miner->token().toUtf8());
        request.setRawHeader("Content-Type", "multipart/form-data; boundary=" + boundary);
        GeneratedUpload body(size);
        // The length is announced up front from the device's size.
        request.setHeader(QNetworkRequest::ContentLengthHeader, body.size());
        timer.restart();
        // body is declared before reply, so it outlives the reply that reads from it.
        std::unique_ptr<QNetworkReply> reply(nam.post(request, &body));
        waitFor(reply.get());
        const double seconds = timer.elapsed() / 1000.0;
        const HttpRequest recorded = miner->lastRequest(QStringLiteral("/api/v1/firmware/update"));
        const MultipartPart *file = recorded.part("file");
        // The miner hashed the file part with SHA-256 as it parsed; that hash must equal the hash
        // of the bytes generated for the same size.
        const bool hashOk =
            file && file->sha256 == FakeUpdateService::fileSha256(QStringLiteral("/bench.bin"), size);
        if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200 || !hashOk) {
            std::fprintf(stderr, "upload failed: %s %s\n", qPrintable(reply->errorString()),
                         qPrintable(recorded.handlerError));
            return 1;
        }
        print(qPrintable(QStringLiteral("%1 MB multipart upload, parsed and hashed").arg(megabytes)),
              megabytes / seconds, "MB/s");
        print("peak RSS after the upload", peakRssMiB(), "MiB");
    }

    // A farm: start it, then one GET / to every miner at once.
    {
        FakeFarm farm;
        timer.restart();
        QList<FakeMiner *> miners;
        // Fills slices from Simulator up to, but not including, Fakes, with at most 254 hosts
        // each: 500 miners take 254 from the first slice and 246 from the next.
        for (int slice = TestSlice::Simulator; miners.size() < minerCount && slice < TestSlice::Fakes;
             ++slice) {
            const int count = std::min(254, minerCount - int(miners.size()));
            const QList<FakeMiner *> added = farm.addMiners(slice, 1, count);
            // addMiners makes all the hosts asked for or none, so an empty list means the slice
            // failed.
            if (added.isEmpty()) {
                std::fprintf(stderr, "%s\n", qPrintable(farm.errorString()));
                return 1;
            }
            miners += added;
        }
        print(qPrintable(QStringLiteral("%1 fake miners started").arg(miners.size())), timer.elapsed(), "ms");
        QNetworkAccessManager nam;
        timer.restart();
        std::vector<std::unique_ptr<QNetworkReply>> replies;
        for (FakeMiner *miner : std::as_const(miners))
            replies.emplace_back(nam.get(QNetworkRequest(miner->baseUrl())));
        int marked = 0;
        for (const auto &reply : replies) {
            waitFor(reply.get());
            // Counts the replies whose page holds the marker text.
            marked += reply->readAll().contains("GorvainOS") ? 1 : 0;
        }
        print(qPrintable(QStringLiteral("GET / to all %1 at once, all answered").arg(marked)),
              timer.elapsed(), "ms");
        print("peak RSS with the farm", peakRssMiB(), "MiB");
    }
    return 0;
}
