/*
 * Turns a first..last interval into a walk over addresses and steps addresses byte by byte. The
 * interval range steps each address by one and stops once it passes the last; the base range
 * counts, lists and iterates by walking from first(). MinerScanRangeIterator keeps the current
 * address and asks the range for first() on its first moveNext and for next() after that.
 * const_iterator wraps it for range-for loops and reads one step ahead. InternetAddressUtils turns
 * addresses into big-endian bytes, compares them byte by byte, and steps them from the least
 * significant byte, carrying leftwards.
 */
#include "miner/miner_scan_range.h"

#include "common/failure.h"

#include <QLocale>
#include <QtEndian>

#include <limits>

namespace {

// The stepped byte, and whether every free bit overflowed so the next more significant byte must
// step too.
struct OctetStep
{
    quint8 octet;
    bool carry;
};

// One byte of the step: the bits set in the mask keep their value; among the free bits, the lowest
// 0 becomes 1 and every free 1 below it becomes 0. When no free bit was 0, all free bits are now 0 and
// the step carries into the next more significant byte.
OctetStep nextOctet(quint8 octet, quint8 mask)
{
    // With octet 0x06 and mask 0x01, bit 0 is held. Bits 1 and 2 are free ones and are cleared,
    // then bit 3 is set, giving 0x09 with no carry. With mask 0, this is a plain increment: 7
    // becomes 8.
    for (int bit = 0; bit < 8; ++bit) {
        const quint8 value = quint8(1u << bit);
        if (mask & value)
            continue;
        if (octet & value) {
            octet = quint8(octet & ~value);
            continue;
        }
        return {quint8(octet | value), false};
    }
    // For example, octet 255 under mask 0 comes out as 0 with a carry.
    return {octet, true};
}

// How many addresses the interval first..last yields: 1 when the first orders after the last (it is yielded
// alone), none when either end is not IPv4.
std::optional<quint64> intervalSize(const QHostAddress &first, const QHostAddress &last)
{
    if (first.protocol() != QAbstractSocket::IPv4Protocol || last.protocol() != QAbstractSocket::IPv4Protocol)
        return std::nullopt;
    const quint32 from = first.toIPv4Address();
    const quint32 to = last.toIPv4Address();
    // 10.0.0.1..10.0.0.10 gives 10. A reversed interval gives 1, matching next(): the step after
    // first already compares past last.
    return from > to ? quint64(1) : quint64(to) - from + 1;
}

class MinerScanRangeByInterval : public MinerScanRange
{
public:
    MinerScanRangeByInterval(const QHostAddress &first, const QHostAddress &last)
        : m_first(first), m_last(last)
    {}

    QHostAddress first() const override { return m_first; }

    std::optional<QHostAddress> next(const QHostAddress &address) const override
    {
        // An IPv4 first with an IPv6 last would never compare greater than the last and walk on to
        // 255.255.255.255; an IPv6 first cannot be stepped under the IPv4 mask at all.
        if (m_first.protocol() != QAbstractSocket::IPv4Protocol ||
            m_last.protocol() != QAbstractSocket::IPv4Protocol)
            throw Failure::general(
                QStringLiteral("Scan range must run between two IPv4 addresses, not %1 and %2")
                    .arg(m_first.toString(), m_last.toString()));
        // AnyIPv4 has every byte 0, so no bit is held by the mask and each step is a plain
        // increment.
        static const QHostAddress plainIncrement(QHostAddress::AnyIPv4);
        auto following = InternetAddressUtils::nextInternetAddress(address, plainIncrement);
        // No following address means the step carried past 255.255.255.255.
        if (!following || InternetAddressUtils::compare(*following, m_last) > 0)
            return std::nullopt;
        return following;
    }

    quint64 size(quint64 limit) const override
    {
        if (const std::optional<quint64> count = intervalSize(m_first, m_last))
            return *count;
        // Only reached when an end is not IPv4; the walk then meets next()'s failure once it steps
        // past first.
        return MinerScanRange::size(limit);
    }

private:
    const QHostAddress m_first;
    const QHostAddress m_last;
};

} // namespace

// ---- MinerScanRangeIterator ----

MinerScanRangeIterator::MinerScanRangeIterator(std::shared_ptr<const MinerScanRange> range)
    : m_range(std::move(range))
{}

bool MinerScanRangeIterator::moveNext()
{
    // The first call yields first(); every later call steps from the address last yielded.
    std::optional<QHostAddress> candidate = m_current ? m_range->next(*m_current) : m_range->first();
    if (!candidate)
        return false;
    // Once the walk ends, m_current still holds the last address, so current() keeps answering it.
    m_current = std::move(candidate);
    return true;
}

QHostAddress MinerScanRangeIterator::current() const
{
    return m_current ? *m_current : QHostAddress(QHostAddress::AnyIPv4);
}

// ---- MinerScanRange ----

std::shared_ptr<MinerScanRange> MinerScanRange::fromInterval(const QHostAddress &first,
                                                             const QHostAddress &last)
{
    return std::make_shared<MinerScanRangeByInterval>(first, last);
}

MinerScanRangeIterator MinerScanRange::iterator() const
{
    return MinerScanRangeIterator(shared_from_this());
}

quint64 MinerScanRange::size(quint64 limit) const
{
    quint64 count = 0;
    // Counting stops at limit + 1, so a result above limit only means "more than limit". For
    // example, limit 3 on a range of 10 returns 4 without walking the rest.
    for (auto walker = iterator(); count <= limit && walker.moveNext();)
        ++count;
    return count;
}

std::optional<QString> MinerScanRange::tooLarge() const
{
    // The second count walks with no limit, which the interval range answers without walking.
    if (size(kMaxAddresses) <= kMaxAddresses)
        return std::nullopt;
    // A fixed English locale keeps the digit grouping independent of the user's locale.
    const QLocale english(QLocale::English);
    return QStringLiteral("A scan range holds at most %1 addresses; this one holds %2.")
        .arg(english.toString(kMaxAddresses), english.toString(size(std::numeric_limits<quint64>::max())));
}

QList<QHostAddress> MinerScanRange::toList() const
{
    QList<QHostAddress> addresses;
    for (auto walker = iterator(); walker.moveNext();)
        addresses.append(walker.current());
    return addresses;
}

MinerScanRange::const_iterator MinerScanRange::begin() const
{
    return const_iterator(iterator());
}

MinerScanRange::const_iterator::const_iterator(MinerScanRangeIterator walker) : m_walker(std::move(walker))
{
    // Reads the first address ahead, so begin() already holds it or is already at the end.
    advance();
}

MinerScanRange::const_iterator &MinerScanRange::const_iterator::operator++()
{
    advance();
    return *this;
}

void MinerScanRange::const_iterator::advance()
{
    if (m_walker.moveNext())
        m_value = m_walker.current();
    else
        m_atEnd = true;
}

// ---- InternetAddressUtils ----

int InternetAddressUtils::compare(const QHostAddress &a, const QHostAddress &b)
{
    const QByteArray left = rawBytes(a);
    const QByteArray right = rawBytes(b);
    // Byte length orders the kinds: non-IP (0 bytes) before IPv4 (4 bytes) before IPv6 (16 bytes).
    if (left.size() != right.size())
        return int(left.size() - right.size());
    for (qsizetype i = 0; i < left.size(); ++i) {
        // Bytes are read unsigned so that 0x80 and above order after 0x7f.
        const int difference = int(quint8(left[i])) - int(quint8(right[i]));
        if (difference != 0)
            return difference;
    }
    return 0;
}

std::optional<QHostAddress> InternetAddressUtils::nextInternetAddress(const QHostAddress &address,
                                                                      const QHostAddress &mask)
{
    const auto stepped = nextAddress(rawBytes(address), rawBytes(mask));
    if (!stepped)
        return std::nullopt;
    return fromRawBytes(*stepped);
}

std::optional<QByteArray> InternetAddressUtils::nextAddress(QByteArray bytes, const QByteArray &mask)
{
    // Starts at the least significant byte and moves left only while the step carries.
    for (qsizetype position = bytes.size() - 1; position >= 0; --position) {
        // A mask shorter than the address fails. For example, a 4-byte mask on a 16-byte address
        // fails at once, at position 15.
        if (position >= mask.size())
            throw Failure::general(QStringLiteral("Address mask of %1 bytes has no byte at position %2 of a "
                                                  "%3-byte address")
                                       .arg(mask.size())
                                       .arg(position)
                                       .arg(bytes.size()));
        const OctetStep step = nextOctet(quint8(bytes[position]), quint8(mask[position]));
        bytes[position] = char(step.octet);
        if (!step.carry)
            return bytes;
    }
    return std::nullopt; // carried out of the most significant byte
}

QByteArray InternetAddressUtils::rawBytes(const QHostAddress &address)
{
    switch (address.protocol()) {
    case QAbstractSocket::IPv4Protocol: {
        QByteArray bytes(4, '\0');
        // Big-endian, so byte 0 is the most significant octet, as compare and nextAddress expect.
        qToBigEndian(address.toIPv4Address(), bytes.data());
        return bytes;
    }
    case QAbstractSocket::IPv6Protocol: {
        const Q_IPV6ADDR ipv6 = address.toIPv6Address();
        return QByteArray(reinterpret_cast<const char *>(ipv6.c), 16);
    }
    default:
        // Empty bytes make nextAddress skip its loop and return no successor.
        return {};
    }
}

QHostAddress InternetAddressUtils::fromRawBytes(const QByteArray &bytes)
{
    if (bytes.size() == 4)
        return QHostAddress(qFromBigEndian<quint32>(bytes.constData()));
    if (bytes.size() == 16)
        return QHostAddress(reinterpret_cast<const quint8 *>(bytes.constData()));
    // Any other byte count gives a null address.
    return {};
}
