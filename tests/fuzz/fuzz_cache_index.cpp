// The firmware cache's index as another process or a damaged disk may leave it: read at start and after
// every change. Whatever it says, the cache keeps only entries whose numbers are in range and whose file is
// there with the size the index gives. One file is kept ready for the address "https://127.0.0.1:9/f"
// (3 bytes, "abc"), so that sound entries are reached too.
#include "fuzz_input.h"
#include "quarn/quarn_update_cache.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace {

QTemporaryDir *s_dir = nullptr;
QuarnUpdateCache *s_cache = nullptr;
const QString kKnownUrl = QStringLiteral("https://127.0.0.1:9/f");

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    s_dir = new QTemporaryDir;
    QDir().mkpath(s_dir->filePath(QStringLiteral("files")));
    QFile::setPermissions(s_dir->filePath(QStringLiteral("files")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    s_cache = new QuarnUpdateCache(s_dir->filePath(QStringLiteral("files")),
                                   s_dir->filePath(QStringLiteral("quarnupdatecache.json")),
                                   [] { return qint64(1700000000000); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString known = s_cache->filePathFor(kKnownUrl);
    if (!QFileInfo::exists(known)) {
        QFile file(known);
        if (file.open(QIODevice::WriteOnly))
            file.write("abc");
    }
    {
        QFile index(s_cache->indexPath());
        if (!index.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        index.write(reinterpret_cast<const char *>(data), qint64(size));
    }
    s_cache->reloadIndex();
    const QStringList urls = s_cache->indexedUrls();
    if (urls.size() > QuarnUpdateCache::kMaxFiles)
        fuzzFailure("the cache keeps at most its number of files",
                    QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)),
                    urls.join(u'\n').toUtf8());
    for (const QString &url : urls) {
        if (!QFileInfo(s_cache->filePathFor(url)).isFile())
            fuzzFailure("the index names only files that are there",
                        QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)), url.toUtf8());
    }
    return 0;
}
