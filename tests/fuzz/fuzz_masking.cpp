// The masking of secrets by the event log and the console: a secret fed in never comes out.
//
// Each input drives a generator of JSON-like texts: objects, arrays, texts, numbers, JSON text carried
// inside a text value, secret keys in any case and with escaped letters, white space, text around the
// JSON, and a cut at any point (an answer broken off). Every value under a secret key is made of
// characters that nothing else uses ('#' and the digits 5 to 9), so the rule is simply that none of them
// appears in what the maskers give back. Then the raw input itself goes through the maskers, which must
// not fail on any text.
#include "event_log/event_log.h"
#include "event_log/secret_mask.h"
#include "fuzz_input.h"
#include "monitor/monitor_console.h"

#include <QString>

namespace {

const char *const kSecretKeys[] = {"token",
                                   "Token",
                                   "TOKEN",
                                   "pass",
                                   "pw",
                                   "PW",
                                   "password",
                                   "current_password",
                                   "new_password",
                                   "api_key",
                                   "\\u0074oken",
                                   "p\\u0061ss",
                                   "api\\u005fkey",
                                   "\\u0070\\u0077",
                                   "t\\u006Fken",
                                   "passWord"};
const char *const kOtherKeys[] = {"name",   "tokens", "passport", "x",   "data",     "frame",
                                  "answer", "tok",    "pw_hint",  "key", "api_keys", ""};

// Characters for texts that are no secret: printable ASCII without '#' and the digits 5 to 9.
FUZZ_HARNESS QByteArray plainText(FuzzInput &in)
{
    static const QByteArray chars =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ01234 .,:;{}[]-_/\\\"'<>=!?tokenpass";
    QByteArray out;
    const int length = in.pick(12);
    for (int i = 0; i < length; ++i)
        out += chars.at(in.pick(int(chars.size())));
    return out;
}

// A JSON string literal of a text: quotes and backslashes escaped.
FUZZ_HARNESS QByteArray quoted(const QByteArray &text)
{
    QByteArray out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + '"';
}

FUZZ_HARNESS QByteArray space(FuzzInput &in)
{
    static const char *const spaces[] = {"", "", "", " ", "\n", "  ", "\t", "\r\n"};
    return spaces[in.pick(8)];
}

QByteArray secretValue(FuzzInput &in, int depth);
QByteArray value(FuzzInput &in, int depth);

FUZZ_HARNESS QByteArray member(FuzzInput &in, int depth)
{
    if (in.pick(3) == 0) {
        const QByteArray key = kSecretKeys[in.pick(int(std::size(kSecretKeys)))];
        return "\"" + key + "\"" + space(in) + ":" + space(in) + secretValue(in, depth);
    }
    const QByteArray key = kOtherKeys[in.pick(int(std::size(kOtherKeys)))];
    return "\"" + key + "\"" + space(in) + ":" + space(in) + value(in, depth + 1);
}

FUZZ_HARNESS QByteArray object(FuzzInput &in, int depth)
{
    QByteArray out = "{" + space(in);
    const int count = depth > 3 ? 1 : in.pick(4);
    for (int i = 0; i < count; ++i) {
        if (i > 0)
            out += "," + space(in);
        out += member(in, depth);
    }
    return out + space(in) + "}";
}

// What a secret key holds: a text or a number made of the secret's own characters, or a whole object or
// array of them (all of it is the secret's). Never null: a null stays null, and holds nothing.
FUZZ_HARNESS QByteArray secretValue(FuzzInput &in, int depth)
{
    static const QByteArray secretChars = "#56789abcXYZ-_.";
    switch (in.pick(5)) {
    case 0: {
        QByteArray number = in.flag() ? "-" : "";
        const int digits = 1 + in.pick(12);
        for (int i = 0; i < digits; ++i)
            number += char('5' + in.pick(5));
        return number;
    }
    case 1:
        if (depth < 3)
            return "{\"inner\":\"#" + plainText(in).replace('"', 'q').replace('\\', 'b') + "#\"}";
        [[fallthrough]];
    case 2:
        if (depth < 3)
            return "[\"#" + QByteArray(1 + in.pick(40), '#') + "\", 56789]";
        [[fallthrough]];
    default: {
        QByteArray text = "#";
        // Now and then one of any length: rare, as one such text costs as much as a hundred others.
        const int length = in.pick(30) + (in.pick(64) == 0 ? 30000 : 0);
        for (int i = 0; i < length; ++i)
            text += secretChars.at(i < 30 ? in.pick(int(secretChars.size())) : i % secretChars.size());
        return "\"" + text + "#\"";
    }
    }
}

FUZZ_HARNESS QByteArray value(FuzzInput &in, int depth)
{
    switch (depth > 4 ? 2 + in.pick(3) : in.pick(7)) {
    case 0:
        return object(in, depth);
    case 1: {
        QByteArray out = "[";
        const int count = in.pick(4);
        for (int i = 0; i < count; ++i)
            out += (i ? "," : "") + space(in) + value(in, depth + 1);
        return out + "]";
    }
    case 2:
        return quoted(plainText(in));
    case 3: {
        QByteArray number = in.flag() ? "-" : "";
        const int digits = 1 + in.pick(9);
        for (int i = 0; i < digits; ++i)
            number += char('0' + in.pick(5)); // the digits 5 to 9 belong to the secrets
        return number;
    }
    case 4: {
        static const char *const words[] = {"true", "false", "null"};
        return words[in.pick(3)];
    }
    default:
        // JSON text carried as a text value: a frame that carries a miner's answer.
        return quoted(object(in, depth + 1));
    }
}

FUZZ_HARNESS bool leaks(const QString &masked)
{
    for (qsizetype i = 0; i < masked.size(); ++i) {
        const QChar c = masked.at(i);
        if (c == u'\\' && i + 1 < masked.size() && masked.at(i + 1) == u'u') {
            i += 5; // an escaped letter of a key ("\u0074oken") is no secret digit
            continue;
        }
        if (c == u'#' || (c >= u'5' && c <= u'9'))
            return true;
    }
    return false;
}

FUZZ_HARNESS void check(const QByteArray &input)
{
    const QString text = QString::fromUtf8(input);
    const QString logged = EventLog::maskBody(text);
    if (leaks(logged))
        fuzzFailure("the event log's mask lets a secret through", input, logged.toUtf8());
    const QString printed = MonitorConsole::maskSecrets(text);
    if (leaks(printed))
        fuzzFailure("the console's mask lets a secret through", input, printed.toUtf8());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput in(data, size);
    QByteArray generated;
    switch (in.pick(4)) {
    case 0:
        generated = object(in, 0);
        break;
    case 1:
        generated = "<html><p>" + plainText(in).replace('"', ' ') + "</p>" + object(in, 0) + "</html>";
        break;
    case 2:
        generated = "[" + object(in, 0) + "," + object(in, 0) + "]";
        break;
    default:
        generated = value(in, 0);
        break;
    }
    const int cut = in.pick(4) == 0 ? in.pick(256) * int(generated.size()) / 256 : -1;
    check(cut >= 0 ? generated.left(cut) : generated);

    // Any text at all: the maskers must give back a text, whatever it is.
    const QString raw = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    (void)EventLog::maskBody(raw);
    (void)MonitorConsole::maskSecrets(raw);
    (void)SecretMask::scan(raw, u"***");
    return 0;
}
