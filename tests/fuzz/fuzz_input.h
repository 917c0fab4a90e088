#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstddef>
#include <cstdint>

// The target's own code (input generators, rule checks) takes no part in the coverage that steers the
// fuzzer, only the code under test does: traced, its loops over long texts took most of the time.
#if defined(__clang__)
#define FUZZ_HARNESS __attribute__((no_sanitize("coverage")))
#else
#define FUZZ_HARNESS
#endif

// Reads the choices of a generated input from the fuzzer's bytes; past the end every choice is 0, so any
// input, the empty one included, makes a complete case.
class FuzzInput
{
public:
    FuzzInput(const uint8_t *data, size_t size) : m_data(data), m_size(size) {}

    FUZZ_HARNESS uint8_t byte() { return m_pos < m_size ? m_data[m_pos++] : 0; }
    // A choice among n (n > 0).
    FUZZ_HARNESS int pick(int n) { return byte() % n; }
    FUZZ_HARNESS bool flag() { return byte() & 1; }
    FUZZ_HARNESS bool atEnd() const { return m_pos >= m_size; }
    // The rest of the bytes, as they are.
    FUZZ_HARNESS QByteArray rest()
    {
        const QByteArray bytes(reinterpret_cast<const char *>(m_data + m_pos), qsizetype(m_size - m_pos));
        m_pos = m_size;
        return bytes;
    }
    // Up to `max` bytes, the count taken from the input.
    FUZZ_HARNESS QByteArray bytes(int max)
    {
        const int count = std::min<int>(pick(max + 1), int(m_size - m_pos));
        const QByteArray out(reinterpret_cast<const char *>(m_data + m_pos), count);
        m_pos += size_t(count);
        return out;
    }

private:
    const uint8_t *m_data;
    size_t m_size;
    size_t m_pos = 0;
};

// Splits the input at the first occurrence of a separator line, for targets that take several texts.
FUZZ_HARNESS inline QList<QByteArray> splitInput(const uint8_t *data, size_t size, int parts)
{
    QByteArray all(reinterpret_cast<const char *>(data), qsizetype(size));
    QList<QByteArray> out;
    for (int i = 0; i + 1 < parts; ++i) {
        const qsizetype at = all.indexOf("\n--\n");
        if (at < 0)
            break;
        out << all.left(at);
        all = all.mid(at + 4);
    }
    out << all;
    while (out.size() < parts)
        out << QByteArray();
    return out;
}

// Stops the process with a message that names the broken rule: libFuzzer keeps the input that did it.
[[noreturn]] void fuzzFailure(const char *rule, const QByteArray &input, const QByteArray &output);
