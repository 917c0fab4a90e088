/*
 * Computes SHA-256 incrementally behind a private State, built on OpenSSL's EVP digest when
 * QUARNHUB_TESTSUPPORT_OPENSSL is defined and on QCryptographicHash otherwise. addData may be
 * called any number of times, result finishes the digest and leaves the object ready for new data,
 * and hash runs those steps for one buffer.
 */
#include "sha256.h"

#ifdef QUARNHUB_TESTSUPPORT_OPENSSL
#include <openssl/evp.h>

struct Sha256::State
{
    EVP_MD_CTX *context = EVP_MD_CTX_new();
    // Set by the first addData, so reset only has to clear it and the next data initialises the
    // context again.
    bool started = false;
    ~State() { EVP_MD_CTX_free(context); }
};

Sha256::Sha256() : m_state(std::make_unique<State>()) {}

Sha256::~Sha256() = default;

void Sha256::reset()
{
    m_state->started = false;
}

void Sha256::addData(QByteArrayView data)
{
    if (!m_state->started) {
        EVP_DigestInit_ex(m_state->context, EVP_sha256(), nullptr);
        m_state->started = true;
    }
    EVP_DigestUpdate(m_state->context, data.data(), size_t(data.size()));
}

QByteArray Sha256::result()
{
    // With nothing added, an empty update starts the digest, so the hash of empty input comes out.
    if (!m_state->started)
        addData({});
    QByteArray digest(EVP_MAX_MD_SIZE, Qt::Uninitialized);
    unsigned int length = 0;
    EVP_DigestFinal_ex(m_state->context, reinterpret_cast<unsigned char *>(digest.data()), &length);
    m_state->started = false;
    digest.resize(length);
    return digest;
}

#else
#include <QCryptographicHash>

struct Sha256::State
{
    QCryptographicHash hash{QCryptographicHash::Sha256};
};

Sha256::Sha256() : m_state(std::make_unique<State>()) {}

Sha256::~Sha256() = default;

void Sha256::reset()
{
    m_state->hash.reset();
}

void Sha256::addData(QByteArrayView data)
{
    m_state->hash.addData(data);
}

QByteArray Sha256::result()
{
    const QByteArray digest = m_state->hash.result();
    m_state->hash.reset();
    return digest;
}
#endif

QByteArray Sha256::hash(QByteArrayView data)
{
    Sha256 sha;
    sha.addData(data);
    return sha.result();
}
