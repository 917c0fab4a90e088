#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <memory>

// Incremental SHA-256 for the fakes' records of firmware bodies. The fakes hash every upload and
// download they handle, so a benchmark of bulk installations must not be bound by the hash: this uses
// OpenSSL's libcrypto (hundreds of MB/s) where the build found it, and Qt's own, slower
// implementation (about 50 MB/s with Qt 6.4) otherwise.
class Sha256
{
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256 &) = delete;
    Sha256 &operator=(const Sha256 &) = delete;

    void addData(QByteArrayView data);
    // The digest (raw 32 bytes) of everything added since the last reset.
    QByteArray result();
    void reset();

    static QByteArray hash(QByteArrayView data);

private:
    struct State;
    std::unique_ptr<State> m_state;
};
