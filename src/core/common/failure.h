#pragma once

#include <QString>

#include <exception>

// The one failure type of the application. An operation fails by throwing it; the boundary of
// each operation catches it and turns its text into a log record, a status flag or a false result.
class Failure : public std::exception
{
public:
    // A general failure reads "Exception: " + message.
    static Failure general(const QString &message) { return Failure(message, false); }
    // A bare failure reads as its text alone (transport errors, "cache returned no result", ...).
    static Failure bare(const QString &text) { return Failure(text, true); }

    const QString &message() const { return m_message; }
    bool isBare() const { return m_bare; }
    // What the event log and the console show for this failure.
    QString text() const;
    const char *what() const noexcept override { return m_what.constData(); }

private:
    Failure(const QString &message, bool bare);

    QString m_message;
    bool m_bare;
    QByteArray m_what;
};

// The text form of whatever was caught: a Failure's own text, or the message of another exception.
QString failureText(const std::exception &error);

// A peer's answer as a failure text quotes it: whole up to kMaxQuotedAnswer characters, else that many
// followed by " … (N characters in all)". A misbehaving device must not fill the log through its answers.
inline constexpr qsizetype kMaxQuotedAnswer = 512;
QString quotedAnswer(const QString &answer, qsizetype limit = kMaxQuotedAnswer);
