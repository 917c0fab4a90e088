// The preference and credential files as another process, an older version or a damaged disk may leave
// them: written by another process while the store runs, read back, and read through every setting; then
// this process writes a key of its own over it. Input: the content of preferences.json, then "\n--\n" and
// the content of secrets.json. One store runs through all inputs, as the window does for days, so every
// input is a change from the one before (opening a store per input, with its folder watch, made the
// target too slow to run long; the load at start is covered by tst_preference_store).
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
PreferenceStore *s_store = nullptr;
std::shared_ptr<Settings> s_settings;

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
    const QString folder = s_dir->filePath(QStringLiteral("data"));
    QDir().mkpath(folder);
    auto store = run(PreferenceStore::open(folder));
    if (!store)
        qFatal("preferences: the store does not open on an empty folder");
    s_store = store->release();
    s_settings = Settings::over(s_store);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QList<QByteArray> parts = splitInput(data, size, 2);
    const QString preferences = s_store->preferencesPath();
    writeFile(preferences, parts.at(0));
    if (parts.at(1).isEmpty())
        QFile::remove(s_store->credentialFilePath());
    else
        writeFile(s_store->credentialFilePath(), parts.at(1));
    s_store->reloadIfChanged();
    readEverySetting(*s_settings);
    (void)run(s_settings->setScanBatchSize(42 + int(size % 2)));
    if (s_settings->scanBatchSize() != 42 + int(size % 2))
        fuzzFailure("a value set here reads back",
                    data ? QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)) : QByteArray(),
                    {});
    EventLog::instance().clear();
    return 0;
}
