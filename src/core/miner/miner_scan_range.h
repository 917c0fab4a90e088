#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QString>

#include <cstddef>
#include <iterator>
#include <memory>
#include <optional>

class MinerScanRange;

// Walks a range one address at a time. It stands before the first address until the first moveNext().
class MinerScanRangeIterator
{
public:
    explicit MinerScanRangeIterator(std::shared_ptr<const MinerScanRange> range);

    // Moves to the next address; false once the range has ended, leaving current() where it was.
    // Throws Failure when the range cannot be stepped (see MinerScanRange::fromInterval).
    bool moveNext();
    // 0.0.0.0 before the first successful moveNext(); the last address yielded once the range has ended.
    QHostAddress current() const;

private:
    std::shared_ptr<const MinerScanRange> m_range;
    std::optional<QHostAddress> m_current;
};

// An iterable sequence of addresses to scan: its first address, then each successor until the step
// gives none. Ranges are always held by shared pointer; an iterator keeps its range alive.
class MinerScanRange : public std::enable_shared_from_this<MinerScanRange>
{
public:
    virtual ~MinerScanRange() = default;

    // The inclusive interval first..last. Both ends must be IPv4 addresses: the interval steps under
    // the four-byte IPv4 mask, so walking a range with an IPv6 end fails with a Failure at its first
    // step. The first address is yielded as it is, never compared with the last, so a range whose
    // first address orders after its last yields its first address alone.
    static std::shared_ptr<MinerScanRange> fromInterval(const QHostAddress &first, const QHostAddress &last);

    // The most addresses a scan walks: a /16. A larger range is a typing mistake on a farm, and walking
    // one would flood the network with probes for hours.
    static constexpr quint64 kMaxAddresses = 65536;
    // How many addresses a walk yields, counted without building the range; counting stops past `limit`,
    // so a huge range costs little. Throws the walk's Failure when the range cannot be walked, so that a
    // scan fails before it sends any probe.
    virtual quint64 size(quint64 limit = kMaxAddresses) const;
    // The refusal of a range that holds more than kMaxAddresses, "A scan range holds at most 65,536
    // addresses; this one holds N.", or none. Throws as size() does.
    std::optional<QString> tooLarge() const;

    virtual QHostAddress first() const = 0;
    // The address that follows the given one in this range, or none when it is the range's last.
    virtual std::optional<QHostAddress> next(const QHostAddress &address) const = 0;

    MinerScanRangeIterator iterator() const;
    // The whole range, in order. Throws Failure when the range cannot be walked.
    QList<QHostAddress> toList() const;

    // Range-for support: a single-pass input iterator over a fresh MinerScanRangeIterator.
    class const_iterator
    {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = QHostAddress;
        using difference_type = std::ptrdiff_t;
        using pointer = const QHostAddress *;
        using reference = const QHostAddress &;

        explicit const_iterator(MinerScanRangeIterator walker);

        reference operator*() const { return m_value; }
        pointer operator->() const { return &m_value; }
        const_iterator &operator++();
        void operator++(int) { ++*this; }
        friend bool operator==(const const_iterator &it, std::default_sentinel_t) { return it.m_atEnd; }

    private:
        void advance();

        MinerScanRangeIterator m_walker;
        QHostAddress m_value;
        bool m_atEnd = false;
    };
    const_iterator begin() const;
    std::default_sentinel_t end() const { return {}; }

protected:
    MinerScanRange() = default;
};

// Static operations on addresses: the order of addresses (also the fleet order of miners) and the
// step of an address to its successor under a bit mask.
class InternetAddressUtils
{
public:
    InternetAddressUtils() = delete;

    // Negative when a orders before b, 0 when equal, positive when after. Addresses of different
    // length order by length (IPv4 before IPv6: 4 - 16 = -12); otherwise the result is the difference
    // of the first differing byte, most significant first (-255..255).
    static int compare(const QHostAddress &a, const QHostAddress &b);

    // The address that follows the given one when the bits set in the mask are held fixed, or none
    // when there is none. Throws Failure when the mask is shorter than the address.
    static std::optional<QHostAddress> nextInternetAddress(const QHostAddress &address,
                                                           const QHostAddress &mask);

    // The same on raw bytes, most significant first: adds one to the number formed by the bits that are
    // free in the mask. None on overflow. The address's length governs; the mask needs a byte at every
    // position of it, else Failure.
    static std::optional<QByteArray> nextAddress(QByteArray bytes, const QByteArray &mask);

    // Raw bytes, most significant first: 4 for IPv4, 16 for IPv6, none for a null address.
    static QByteArray rawBytes(const QHostAddress &address);
    // The address of 4 or 16 raw bytes; a null address for any other length.
    static QHostAddress fromRawBytes(const QByteArray &bytes);
};
