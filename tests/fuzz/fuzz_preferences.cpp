// The preference and credential files as another process, an older version or a damaged disk may leave
// them: loaded at start, read back while running, and read through every setting. Input: the content of
// preferences.json, then "\n--\n", then the content of secrets.json, then "\n--\n" and a second content of
// preferences.json that another process writes while the store runs.
#include "event_log/event_log.h"
#include "fuzz_input.h"
#include "settings/preference_store.h"
#include "settings/settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <QCoro/QCoroTask>

namespace {

QTemporaryDir *s_dir = nullptr;

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(bytes);
}

template <typename T> std::optional<T> run(QCoro::Task<T> task)
{
    auto wrapped = [](QCoro::Task<T> inner) -> QCoro::Task<std::optional<T>> {
        try {
            co_return co_await std::move(inner);
        } catch (...) {
            co_return std::nullopt;
        }
    };
    return QCoro::waitFor(wrapped(std::move(task)));
}

void readEverySetting(const Settings &settings)
{
    (void)settings.minerPassword();
    (void)settings.scanIntervalFirst();
    (void)settings.scanIntervalLast();
    if (settings.selfRefreshInterval().count() < 0 ||
        settings.selfRefreshInterval() > Settings::kMaxSelfRefreshInterval)
        fuzzFailure("the refresh interval reads within its bounds", {}, {});
    (void)settings.apiKey();
    if (settings.maxParallelUpdates() < 0)
        fuzzFailure("the parallel updates never read negative", {}, {});
    (void)settings.keepSettings();
    (void)settings.softwareVersion();
    (void)settings.monitoringServer();
    (void)settings.scanBatchSize();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    qputenv("QUARNHUB_CREDENTIAL_STORE", "file");
    s_dir = new QTemporaryDir;
    EventLog::instance().setCapacity(50);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QList<QByteArray> parts = splitInput(data, size, 3);
    const QString folder = s_dir->filePath(QStringLiteral("data"));
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    const QString preferences = QDir(folder).filePath(QStringLiteral("preferences.json"));
    writeFile(preferences, parts.at(0));
    if (!parts.at(1).isEmpty())
        writeFile(QDir(folder).filePath(QStringLiteral("secrets.json")), parts.at(1));

    auto store = run(PreferenceStore::open(folder));
    if (!store)
        return 0;
    const auto settings = Settings::over(store->get());
    readEverySetting(*settings);

    // Another process writes; this one reads it back, then writes a key of its own over it.
    writeFile(preferences, parts.at(2));
    (*store)->reloadIfChanged();
    readEverySetting(*settings);
    (void)run(settings->setScanBatchSize(42));
    if (settings->scanBatchSize() != 42)
        fuzzFailure("a value set here reads back",
                    data ? QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)) : QByteArray(),
                    {});
    store->reset();
    EventLog::instance().clear();
    return 0;
}
