// The address range texts: the first and last scan address as the settings and their form read them,
// and the range walked between them (counted, refused when too large, and stepped from its first).
#include "fuzz_input.h"
#include "miner/miner_scan_range.h"
#include "settings/settings_validators.h"

#include "common/failure.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QList<QByteArray> parts = splitInput(data, size, 2);
    QList<QHostAddress> ends;
    for (const QByteArray &part : parts) {
        const QString text = QString::fromUtf8(part);
        (void)SettingsValidators::required(text);
        const auto refusal = SettingsValidators::ipv4(text);
        const SettingsValidators::Address address = SettingsValidators::toIpv4Address(text);
        if (!refusal && !address.value)
            fuzzFailure("a text the form accepts gives an address", part, address.message.toUtf8());
        (void)SettingsValidators::numeric(text);
        (void)SettingsValidators::atLeast(text, 1);
        (void)SettingsValidators::atMost(text, 1000);
        (void)SettingsValidators::toWholeNumber(text);
        // What the settings store keeps is read back with the platform's parser.
        QHostAddress parsed;
        ends << (address.value ? *address.value : parsed.setAddress(text) ? parsed : QHostAddress());
    }
    if (ends.at(0).isNull() || ends.at(1).isNull())
        return 0;
    try {
        const auto range = MinerScanRange::fromInterval(ends.at(0), ends.at(1));
        const quint64 count = range->size();
        if (range->tooLarge().has_value() != (count > MinerScanRange::kMaxAddresses))
            fuzzFailure("a range is refused exactly when it holds too many addresses", parts.join("\n--\n"),
                        QByteArray::number(count));
        quint64 walked = 0;
        for (std::optional<QHostAddress> at = range->first(); at && walked < 300; at = range->next(*at))
            ++walked;
        if (count <= 300 && walked != count)
            fuzzFailure("the walk yields as many addresses as counted", parts.join("\n--\n"),
                        QByteArray::number(walked) + " of " + QByteArray::number(count));
    } catch (const Failure &) {
        // An IPv6 end: refused with a failure, as the scan expects.
    }
    return 0;
}
