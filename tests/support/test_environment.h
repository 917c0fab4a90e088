#pragma once

#include <QByteArray>
#include <QDir>
#include <QString>

// What a test sets in its environment, the same way on every platform.

// Points this process's temporary folder at `path`. Qt reads TMPDIR on Unix and TMP/TEMP on Windows,
// so all three are set: a test that set only one would use the real temporary folder on the other.
inline void setTemporaryFolder(const QString &path)
{
    const QByteArray native = QDir::toNativeSeparators(path).toLocal8Bit();
    qputenv("TMPDIR", native);
    qputenv("TMP", native);
    qputenv("TEMP", native);
}

// A program's output with Windows line ends made Unix ones, so that one expected text serves both.
inline QString withUnixLineEnds(QString text)
{
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    return text;
}

inline QByteArray withUnixLineEnds(QByteArray bytes)
{
    bytes.replace("\r\n", "\n");
    return bytes;
}
