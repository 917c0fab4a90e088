#pragma once

#include <QJsonObject>
#include <QString>

// One firmware release of the maker's catalogue. Immutable once made.
class QuarnUpdate
{
public:
    QuarnUpdate(QString version, QString label, QString url)
        : m_version(std::move(version)), m_label(std::move(label)), m_url(std::move(url))
    {}

    // Reads "version", "label" and "url"; throws a Failure when one is missing or not a string.
    static QuarnUpdate parse(const QJsonObject &map);

    const QString &version() const { return m_version; }
    const QString &label() const { return m_label; }
    const QString &url() const { return m_url; }

    // label + "-" + version + "@" + url, as the event log shows a fetched release.
    QString toString() const;

    bool operator==(const QuarnUpdate &) const = default;

private:
    QString m_version;
    QString m_label;
    QString m_url;
};
