/*
 * Builds a Failure's text and keeps its UTF-8 copy, so what() points at memory that lives as long
 * as the Failure; it also shortens long quoted answers.
 */
#include "common/failure.h"

Failure::Failure(const QString &message, bool bare) : m_message(message), m_bare(bare)
{
    m_what = text().toUtf8();
}

QString Failure::text() const
{
    return m_bare ? m_message : QStringLiteral("Exception: ") + m_message;
}

QString failureText(const std::exception &error)
{
    if (const auto *failure = dynamic_cast<const Failure *>(&error))
        return failure->text();
    return QStringLiteral("Exception: ") + QString::fromUtf8(error.what());
}

QString quotedAnswer(const QString &answer, qsizetype limit)
{
    if (answer.size() <= limit)
        return answer;
    // A surrogate pair is not cut in two.
    qsizetype cut = limit;
    // Example: with a limit of 512 and a high surrogate at index 511, the cut moves to 511 so the
    // pair is not split.
    if (cut > 0 && answer.at(cut - 1).isHighSurrogate())
        --cut;
    return answer.left(cut) + QStringLiteral(" … (%1 characters in all)").arg(answer.size());
}
