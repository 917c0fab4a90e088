/*
 * Holds every interface text in one constant table, a row per key with its five translations. On
 * first use the table is turned into a map from language code to a key-to-text hash. The static
 * functions answer about languages and keys, either from the constant arrays or from that map.
 * text() picks the hash for the language of the instance's locale, falls back to the English hash,
 * and looks the key up there. filled() and newVersionAvailable() then put arguments in place of
 * "%1"-style or "%s" placeholders. The built map is a function-local static, so the instances
 * share it and only read it once it exists.
 */
#include "l10n/app_localizations.h"

#include <QHash>
#include <QMap>

#include <array>

namespace {

// Every array below has exactly this many entries. Adding a language means raising this count,
// adding a code and a native name, and adding a column to every row. An initializer list with too
// many entries fails to compile. One with too few leaves null pointers in the missing columns.
constexpr int kLanguageCount = 5;
// The column order of the rows below.
constexpr std::array<const char16_t *, kLanguageCount> kLanguageCodes = {u"en", u"ru", u"fa", u"zh", u"es"};
// Each language under the name its readers look for, as the language dialog offers them; never translated.
constexpr std::array<const char16_t *, kLanguageCount> kNativeNames = {u"English", u"Русский", u"فارسی",
                                                                       u"中國人", u"Española"};

// One key with its texts. The texts are indexed by their position in kLanguageCodes, not by code.
struct Row
{
    // The name text() looks up. Keys must be unique across kRows: the hash build below inserts
    // rows in order, so a repeated key would keep only the later row's texts, while keys() would
    // list it twice.
    const char16_t *key;
    std::array<const char16_t *, kLanguageCount> texts; // en, ru, fa, zh, es
};

// One row per key, every language in the same row, so that no language can miss a key.
// Persian words that join across a morpheme boundary carry U+200C (zero-width non-joiner), written
// as an escape so that it stays visible here. The English selfRefreshInterval ends with a space
// and the Persian minerPassword has two spaces before its colon: both are part of the texts.
constexpr Row kRows[] = {
    {u"appTitle",
     {u"QuarnHUB Monitoring RurEzuzad", u"QuarnHUB Monitoring RurEzuzad", u"QuarnHUB Monitoring RurEzuzad",
      u"QuarnHUB Monitoring RurEzuzad", u"QuarnHUB Monitoring RurEzuzad"}},
    {u"ipRangeFirstAddress",
     {u"IP Range: First Address", u"Диапазон IP: первый адрес", u"محدوده IP: آدرس اول", u"IP 范围：起始地址",
      u"Rango de IP: primera dirección"}},
    {u"ipRangeLastAddress",
     {u"IP Range: Last Address", u"Диапазон IP: последний адрес", u"محدوده IP: آدرس آخر",
      u"IP 范围：结束地址", u"Rango de IP: última dirección"}},
    {u"home", {u"Home", u"Главная", u"خانه", u"首页", u"Inicio"}},
    {u"networkSettings",
     {u"Network Settings", u"Настройки сети", u"تنظیمات شبکه", u"网络设置", u"Configuración de red"}},
    {u"pingTool", {u"Ping", u"Ping", u"Ping", u"Ping", u"Ping"}},
    {u"eventLog", {u"Event Log", u"Журнал событий", u"گزارش رویدادها", u"事件日志", u"Registro de eventos"}},
    {u"checkForUpdates",
     {u"Check for Updates", u"Проверить обновления", u"بررسی به\u200cروزرسانی\u200cها", u"检查更新",
      u"Buscar actualizaciones"}},
    {u"changeLanguage", {u"Change Language", u"Сменить язык", u"تغییر زبان", u"更改语言", u"Cambiar idioma"}},
    {u"selectLanguage",
     {u"Select Language", u"Выберите язык", u"انتخاب زبان", u"选择语言", u"Seleccionar idioma"}},
    {u"updateAvailable",
     {u"Update Available", u"Доступно обновление", u"به\u200cروزرسانی موجود است", u"有可用更新",
      u"Actualización disponible"}},
    {u"newVersionAvailable",
     {u"New version %s is now available. Click to download.",
      u"Доступна новая версия, Нажмите, чтобы загрузить.",
      u"نسخه جدید %s در دسترس است. برای دانلود کلیک کنید.", u"新版本 %s 现已可用。点击下载。",
      u"Nueva versión %s disponible. Haga clic para descargar."}},
    {u"download", {u"Download", u"Загрузить", u"دانلود", u"下载", u"Descargar"}},
    {u"cancel", {u"Cancel", u"Отмена", u"لغو", u"取消", u"Cancelar"}},
    {u"noUpdateAvailable",
     {u"No Update Available", u"Обновлений нет", u"به\u200cروزرسانی موجود نیست", u"没有可用更新",
      u"No hay actualizaciones disponibles"}},
    {u"usingLatestVersion",
     {u"You are already using the latest Version.", u"Вы уже используете последнюю версию.",
      u"شما از آخرین نسخه استفاده می\u200cکنید.", u"您已在使用最新版本。",
      u"Ya está usando la versión más reciente."}},
    {u"ok", {u"OK", u"OK", u"تایید", u"确定", u"Aceptar"}},
    {u"minerPassword",
     {u"Miners Password ( Default : tovel )", u"Пароль майнера ( по умолчанию: tovel )",
      u"رمز عبور ماینر ( پیش فرض  : tovel )", u"矿机密码 ( 默认 ：tovel )",
      u"Contraseña del minero ( Predeterminado: tovel )"}},
    {u"selectServer",
     {u"Monitoring Server ( Default : Germany HTTPS )",
      u"Выберите сервер мониторинга ( По умолчанию: EU Server )",
      u"انتخاب سرور مانیتورینگ ( پیش فرض: EU Server )", u"选择监控服务器 ( 默认：EU 服务器 )",
      u"Seleccionar servidor de monitoreo ( Predeterminado: Servidor EU )"}},
    {u"selectFirmwareVersion",
     {u"Select Firmware Version", u"Выберите версию прошивки", u"انتخاب نسخه فریمور", u"选择固件版本",
      u"Seleccionar versión de firmware"}},
    {u"keepSettings",
     {u"Save current miner configuration", u"Сохранить текущую конфигурацию майнера",
      u"ذخیره پیکربندی فعلی ماینر", u"保存矿机当前配置", u"Guardar la configuración actual del minero"}},
    {u"selfRefreshInterval",
     {u"Self Refresh Interval ( 0 : Never ) ", u"Интервал авто сканирования ( 0 : Никогда )",
      u"( 0 : هرگز ) زمان بروزرسانی", u"自刷新间隔 ( 0 ：从不 )",
      u"Intervalo de actualización automática ( 0: Nunca )"}},
    {u"maxParallelUpdates",
     {u"Maximum Parallel Updates ( keep low, avoid overloading upstream connection to miners )",
      u"Максимум параллельных обновлений ( держите небольшим, чтобы не перегружать канал связи с майнерами )",
      u"حداکثر به\u200cروزرسانی\u200cهای هم\u200cزمان ( عدد کمی بگذارید تا اتصال به ماینرها اشباع نشود )",
      u"最大并行更新数 ( 请保持较小，以免通往矿机的网络连接过载 )",
      u"Máximo de actualizaciones en paralelo ( mantenga un valor bajo para no sobrecargar la conexión con "
      u"los mineros )"}},
    {u"settingsSaved",
     {u"Save Settings", u"Сохранить настройки", u"ذخیره تنظیمات", u"保存设置", u"Guardar configuración"}},
    {u"settingsSavedMessage",
     {u"Settings Saved", u"Настройки сохранены", u"تنظیمات ذخیره شد", u"设置已保存",
      u"Configuración guardada"}},
    {u"settingsSavedMessagepop",
     {u"Settings have been saved successfully", u"Настройки успешно сохранены", u"تنظیمات با موفقیت ذخیره شد",
      u"设置已成功保存", u"La configuración se guardó correctamente"}},
    {u"selectedVersionButton",
     {u"Selected Version", u"Выбранная версия", u"نسخه انتخاب\u200cشده", u"所选版本",
      u"Versión seleccionada"}},
    {u"wrongMinerPassword",
     {u"Wrong Miner Password", u"Неверный пароль майнера", u"رمز عبور ماینر اشتباه است", u"矿机密码错误",
      u"Contraseña del minero incorrecta"}},
    {u"progress", {u"Progress", u"Прогресс", u"پیشرفت", u"进度", u"Progreso"}},
    {u"selectedMiners", {u"Selected", u"Выбрано", u"انتخاب\u200cشده", u"已选择", u"Seleccionados"}},
    {u"buildName", {u"Build Name", u"Название сборки", u"نام بیلد", u"构建名称", u"Nombre de compilación"}},
    {u"CurrentVersion",
     {u"Current Version", u"Текущая версия", u"نسخه فعلی", u"当前版本", u"Versión actual"}},
    {u"hostName", {u"Host Name", u"Имя хоста", u"نام میزبان", u"主机名", u"Nombre de host"}},
    {u"ipAddress", {u"IP Address", u"IP-адрес", u"آدرس IP", u"IP 地址", u"Dirección IP"}},
    {u"minerModel", {u"Miner Model", u"Модель майнера", u"مدل ماینر", u"矿机型号", u"Modelo del minero"}},
    {u"platForm", {u"Platform", u"Платформа", u"پلتفرم", u"平台", u"Plataforma"}},
    {u"installationType",
     {u"Installation Type", u"Тип установки", u"نوع نصب", u"安装类型", u"Tipo de instalación"}},
    {u"scanNetwork", {u"Scan Network", u"Сканировать сеть", u"اسکن شبکه", u"扫描网络", u"Escanear red"}},
    {u"updateSelectedMiners",
     {u"Update Miners", u"Обновить майнеры", u"به\u200cروزرسانی ماینرها", u"更新矿机",
      u"Actualizar mineros"}},
    {u"selectAll", {u"Select All", u"Выбрать все", u"انتخاب همه", u"全选", u"Seleccionar todo"}},
    {u"manageDevice", {u"HUB List", u"Список HUB", u"لیست هاب\u200cها", u"HUB 列表", u"Lista de HUB"}},
    {u"addToMonitor",
     {u"Add to Monitoring", u"Добавить в мониторинг", u"افزودن به مانیتورینگ", u"添加到监控",
      u"Agregar al monitoreo"}},
    {u"ConnectingToServer",
     {u"Reconnecting To Server...", u"Подключение к серверу...", u"در حال اتصال به سرور...",
      u"正在连接到服务器...", u"Conectando al servidor..."}},
    {u"HowToConnect",
     {u"How to Connect", u"Как подключиться", u"نحوه اتصال", u"如何连接", u"Cómo conectarse"}},
    {u"addToMonitoringTitle",
     {u"Add to Monitoring", u"Добавить в мониторинг", u"افزودن به مانیتورینگ", u"添加到监控",
      u"Agregar al monitoreo"}},
    {u"addToMonitoringContent",
     {u"Please select an option:", u"Пожалуйста, выберите вариант:", u"لطفاً یک گزینه را انتخاب کنید:",
      u"请选择一个选项：", u"Por favor, seleccione una opción:"}},
    {u"addAndKeep",
     {u"Add & Keep olders", u"Добавить и оставить старые", u"افزودن و نگه\u200cداشتن قبلی\u200cها",
      u"添加并保留旧矿机", u"Agregar y conservar los anteriores"}},
    {u"addAndRemove",
     {u"Add & Remove olders", u"Добавить и удалить старые", u"افزودن و حذف قبلی\u200cها", u"添加并移除旧矿机",
      u"Agregar y eliminar los anteriores"}},
    {u"cancelButton", {u"Cancel", u"Отмена", u"لغو", u"取消", u"Cancelar"}},
    {u"snackbarAdded",
     {u"New miners added to the list", u"Новые майнеры добавлены в список",
      u"ماینرهای جدید به لیست اضافه شدند", u"新矿机已添加到列表", u"Se agregaron nuevos mineros a la lista"}},
    {u"snackbarRemovedAndAdded",
     {u"Old miners removed & new miners added to the list",
      u"Старые майнеры удалены, новые майнеры добавлены в список",
      u"ماینرهای قدیمی حذف و ماینرهای جدید به لیست اضافه شدند", u"已移除旧矿机，并将新矿机添加到列表",
      u"Se eliminaron los mineros anteriores y se agregaron los nuevos a la lista"}},
    {u"snackbarSaveFailed",
     {u"The monitoring list could not be saved", u"Не удалось сохранить список мониторинга",
      u"ذخیره لیست پایش ممکن نشد", u"无法保存监控列表", u"No se pudo guardar la lista de monitoreo"}},
    {u"settingsScanning", {u"Scanning", u"Сканирование", u"اسکن", u"扫描", u"Escaneo"}},
    {u"settingsMiners", {u"Miners", u"Майнеры", u"ماینرها", u"矿机", u"Mineros"}},
    {u"settingsMonitoring", {u"Monitoring", u"Мониторинг", u"مانیتورینگ", u"监控", u"Monitoreo"}},
    {u"settingsUpdates",
     {u"Updates", u"Обновления", u"به\u200cروزرسانی\u200cها", u"更新", u"Actualizaciones"}},
    {u"scanBatchSize",
     {u"Scan Batch Size (default: 50)", u"Размер пакета сканирования (по умолчанию: 50)",
      u"اندازه دسته اسکن (پیش\u200cفرض: ۵۰)", u"扫描批次大小 (默认: 50)",
      u"Tamaño del lote de escaneo (predeterminado: 50)"}},
    // The bulk update: its confirmation, progress line and Stop button, and why it cannot start. "%1",
    // "%2" and "%3" stand for figures, versions and addresses. Where a language bends the noun by the
    // count and the table has no singular form, the text puts the figure after a colon, which reads
    // right with any count.
    {u"bulkUpdateQuestion",
     {u"Install firmware %1 on %2 selected miners?", u"Установить прошивку %1 на выбранные майнеры (%2)?",
      u"نصب فریمور %1 روی %2 ماینر انتخاب\u200cشده؟", u"在 %2 台选中的矿机上安装固件 %1？",
      u"¿Instalar el firmware %1 en los %2 mineros seleccionados?"}},
    {u"bulkUpdateQuestionOne",
     {u"Install firmware %1 on %2 selected miner?", u"Установить прошивку %1 на %2 выбранный майнер?",
      u"نصب فریمور %1 روی %2 ماینر انتخاب\u200cشده؟", u"在 %2 台选中的矿机上安装固件 %1？",
      u"¿Instalar el firmware %1 en %2 minero seleccionado?"}},
    {u"bulkUpdateNoneRunning",
     {u"None of them runs %1 yet.", u"Ни один из них ещё не работает на %1.",
      u"هیچ\u200cکدام هنوز %1 را اجرا نمی\u200cکنند.", u"它们都尚未运行 %1。",
      u"Ninguno ejecuta todavía %1."}},
    {u"bulkUpdateOneRunning",
     {u"%1 of them already runs %2.", u"Уже работают на %2: %1.",
      u"%1 مورد از آنها هم\u200cاکنون %2 را اجرا می\u200cکند.", u"其中 %1 台已在运行 %2。",
      u"%1 de ellos ya ejecuta %2."}},
    {u"bulkUpdateSomeRunning",
     {u"%1 of them already run %2.", u"Уже работают на %2: %1.",
      u"%1 مورد از آنها هم\u200cاکنون %2 را اجرا می\u200cکنند.", u"其中 %1 台已在运行 %2。",
      u"%1 de ellos ya ejecutan %2."}},
    {u"bulkUpdateAll",
     {u"Update all", u"Обновить все", u"به\u200cروزرسانی همه", u"全部更新", u"Actualizar todos"}},
    {u"bulkUpdateSkip",
     {u"Skip those on %1", u"Пропустить майнеры с %1", u"رد کردن ماینرهای دارای %1", u"跳过已是 %1 的矿机",
      u"Omitir los que tienen %1"}},
    {u"stopUpdate", {u"Stop", u"Остановить", u"توقف", u"停止", u"Detener"}},
    {u"stopUpdateName",
     {u"Stop the bulk update", u"Остановить массовое обновление", u"توقف به\u200cروزرسانی گروهی",
      u"停止批量更新", u"Detener la actualización masiva"}},
    {u"stopUpdateHint",
     {u"The installations in flight finish; no more start. The rest stay selected.",
      u"Начатые установки завершатся, новые не начнутся. Остальные майнеры останутся выбранными.",
      u"نصب\u200cهای در حال انجام تمام می\u200cشوند و نصب تازه\u200cای آغاز نمی\u200cشود. بقیه "
      u"انتخاب\u200cشده "
      u"می\u200cمانند.",
      u"进行中的安装会完成，不再开始新的安装。其余矿机保持选中。",
      u"Las instalaciones en curso terminan; no empieza ninguna más. El resto sigue seleccionado."}},
    {u"bulkUpdateUpdating",
     {u"Updating: %1", u"Обновление: %1", u"در حال به\u200cروزرسانی: %1", u"正在更新：%1",
      u"Actualizando: %1"}},
    {u"bulkUpdateStopping",
     {u"Stopping, the installations in flight finish: %1", u"Остановка, начатые установки завершаются: %1",
      u"در حال توقف، نصب\u200cهای در حال انجام تمام می\u200cشوند: %1", u"正在停止，进行中的安装将完成：%1",
      u"Deteniendo, las instalaciones en curso terminan: %1"}},
    {u"bulkUpdateEnded",
     {u"Bulk update ended: %1", u"Массовое обновление завершено: %1",
      u"به\u200cروزرسانی گروهی پایان یافت: %1", u"批量更新已结束：%1",
      u"Actualización masiva terminada: %1"}},
    {u"bulkUpdateUpdated",
     {u"%1 updated", u"обновлено: %1", u"به\u200cروزشده: %1", u"已更新 %1", u"actualizados: %1"}},
    {u"bulkUpdateFailed", {u"%1 failed", u"с ошибкой: %1", u"ناموفق: %1", u"失败 %1", u"fallidos: %1"}},
    {u"bulkUpdateInProgress",
     {u"%1 in progress", u"выполняется: %1", u"در حال انجام: %1", u"进行中 %1", u"en curso: %1"}},
    {u"bulkUpdateWaiting",
     {u"%1 waiting", u"в очереди: %1", u"در انتظار: %1", u"等待中 %1", u"en espera: %1"}},
    {u"bulkUpdateSkipped",
     {u"%1 skipped", u"пропущено: %1", u"رد\u200cشده: %1", u"已跳过 %1", u"omitidos: %1"}},
    {u"bulkUpdateNotStarted",
     {u"%1 not started", u"не начато: %1", u"آغاز\u200cنشده: %1", u"未开始 %1", u"sin iniciar: %1"}},
    {u"bulkUpdateOfTotal", {u"of %1", u"из %1", u"از %1", u"共 %1", u"de %1"}},
    {u"bulkUpdateTimeLeft",
     {u"about %1 left", u"осталось около %1", u"حدود %1 باقی مانده", u"约剩 %1", u"quedan unos %1"}},
    {u"chooseVersionFirst",
     {u"Choose a firmware version in Network Settings first",
      u"Сначала выберите версию прошивки в настройках сети",
      u"ابتدا نسخه فریمور را در تنظیمات شبکه انتخاب کنید", u"请先在网络设置中选择固件版本",
      u"Primero elija una versión de firmware en Configuración de red"}},
    {u"selectMinersFirst",
     {u"Select the miners to update first", u"Сначала выберите майнеры для обновления",
      u"ابتدا ماینرهایی را که باید به\u200cروزرسانی شوند انتخاب کنید", u"请先选择要更新的矿机",
      u"Primero seleccione los mineros que desea actualizar"}},
    {u"refusedByMiner",
     {u"Refused by the miner at %1.", u"Отказ майнера по адресу %1.", u"ماینر با آدرس %1 نپذیرفت.",
      u"被地址为 %1 的矿机拒绝。", u"Rechazado por el minero en %1."}},
    {u"refusedByMiners",
     {u"Refused by the miners at %1.", u"Отказ майнеров по адресам %1.", u"ماینرهای با آدرس %1 نپذیرفتند.",
      u"被地址为 %1 的矿机拒绝。", u"Rechazado por los mineros en %1."}},
    {u"refusedAndMore",
     {u"%1 and %2 more (see the details)", u"%1 и ещё %2 (см. подробности)",
      u"%1 و %2 مورد دیگر (جزئیات را ببینید)", u"%1 及另外 %2 台（见详细信息）",
      u"%1 y %2 más (vea los detalles)"}},
    {u"scanProgress",
     {u"Scanning: %1 of %2 addresses, %3 miners found",
      u"Сканирование: адресов %1 из %2, найдено майнеров: %3",
      u"در حال اسکن: %1 از %2 آدرس، %3 ماینر پیدا شد", u"正在扫描：%1/%2 个地址，找到 %3 台矿机",
      u"Escaneando: %1 de %2 direcciones, %3 mineros encontrados"}},
    {u"scanProgressOne",
     {u"Scanning: %1 of %2 addresses, %3 miner found",
      u"Сканирование: адресов %1 из %2, найдено майнеров: %3",
      u"در حال اسکن: %1 از %2 آدرس، %3 ماینر پیدا شد", u"正在扫描：%1/%2 个地址，找到 %3 台矿机",
      u"Escaneando: %1 de %2 direcciones, %3 minero encontrado"}},
    // The device list's remove action: its button, confirmation and result.
    {u"removeDevice", {u"Remove", u"Удалить", u"حذف", u"移除", u"Quitar"}},
    {u"removeDeviceNamed",
     {u"Remove %1 from monitoring", u"Удалить %1 из мониторинга", u"حذف %1 از مانیتورینگ", u"从监控中移除 %1",
      u"Quitar %1 del monitoreo"}},
    {u"removeDeviceTitle",
     {u"Remove from monitoring", u"Удалить из мониторинга", u"حذف از مانیتورینگ", u"从监控中移除",
      u"Quitar del monitoreo"}},
    {u"removeDeviceQuestion",
     {u"Stop monitoring the miner at %1?", u"Прекратить мониторинг майнера %1?",
      u"مانیتورینگ ماینر %1 متوقف شود؟", u"停止监控 %1 处的矿机？",
      u"¿Dejar de monitorear el minero en %1?"}},
    {u"deviceRemoved",
     {u"%1 removed from monitoring", u"%1 удалён из мониторинга", u"%1 از مانیتورینگ حذف شد",
      u"%1 已从监控中移除", u"%1 quitado del monitoreo"}},
    // The fleet table's filter, its count ("%1" rows shown of "%2"), the export of the rows shown ("%1"
    // is the file's name) and the hint of an empty fleet.
    {u"filterMiners",
     {u"Filter miners", u"Фильтр майнеров", u"فیلتر ماینرها", u"筛选矿机", u"Filtrar mineros"}},
    {u"shownCount",
     {u"%1 of %2 shown", u"Показано %1 из %2", u"%1 از %2 نمایش داده شده", u"显示 %1 / %2",
      u"%1 de %2 mostrados"}},
    {u"exportCsv", {u"Export CSV", u"Экспорт в CSV", u"خروجی CSV", u"导出 CSV", u"Exportar CSV"}},
    {u"exportDone",
     {u"Table exported to %1", u"Таблица экспортирована в %1", u"جدول در %1 ذخیره شد", u"表格已导出到 %1",
      u"Tabla exportada a %1"}},
    {u"exportFailed",
     {u"Could not write %1", u"Не удалось записать %1", u"نوشتن %1 ممکن نشد", u"无法写入 %1",
      u"No se pudo escribir %1"}},
    {u"emptyFleetHint",
     {u"No miners yet. Set the address range in Network Settings, then press Scan Network.",
      u"Майнеров пока нет. Задайте диапазон адресов в настройках сети и нажмите «Сканировать сеть».",
      u"هنوز ماینری نیست. محدوده آدرس را در تنظیمات شبکه تعیین کنید و سپس «اسکن شبکه» را بزنید.",
      u"还没有矿机。请在网络设置中设置地址范围，然后点击“扫描网络”。",
      u"Aún no hay mineros. Defina el rango de direcciones en Configuración de red y pulse Escanear red."}},
};

using LanguageMap = QHash<QString, QString>;

// Language code -> key -> text. Built on first use and shared by every instance; never changes.
const QMap<QString, LanguageMap> &localizedValues()
{
    // The lambda runs once, the first time the function is called. C++ makes the initialization of
    // a function-local static thread-safe, and the const map is only read afterwards.
    static const QMap<QString, LanguageMap> values = [] {
        QMap<QString, LanguageMap> built;
        for (int language = 0; language < kLanguageCount; ++language) {
            // operator[] creates the empty hash for this language and returns a reference to it.
            // The QMap keeps its languages sorted by code (en, es, fa, ru, zh), not in column
            // order, which is why supportedLanguageCodes() reads the array instead.
            LanguageMap &map = built[QString::fromUtf16(kLanguageCodes[language])];
            // Each language gets one entry per row, so the hash is sized for all of them up front
            // and does not rehash while filling.
            map.reserve(std::size(kRows));
            // Every language receives every row, so any language in the map holds the same set of
            // keys. A row missing from one language cannot happen.
            for (const Row &row : kRows)
                map.insert(QString::fromUtf16(row.key), QString::fromUtf16(row.texts[language]));
        }
        return built;
    }();
    return values;
}

// The fallback hash for a locale whose language is not in the table. The reference points into the
// static map, which never changes after it is built, so it stays valid for the whole run. The
// lookup relies on "en" being one of kLanguageCodes: find() must not return end() here.
const LanguageMap &englishMap()
{
    static const LanguageMap &english = localizedValues().find(QStringLiteral("en")).value();
    return english;
}

} // namespace

// Only the language decides. For example, es_MX gives "es", which is a key of the map, so the
// answer is true; de_DE gives "de", which is not, so the answer is false.
bool AppLocalizations::isSupported(const QLocale &locale)
{
    return localizedValues().contains(languageCode(locale));
}

// Both isSupported() and text() go through this function, so the same code picks the map in either
// case.
QString AppLocalizations::languageCode(const QLocale &locale)
{
    // QLocale has already mapped deprecated codes (iw, in, ...) to their current language.
    return QLocale::languageToCode(locale.language());
}

// Built from the array, so the order is the column order of the rows (en, ru, fa, zh, es) rather
// than the sorted order of the map.
QStringList AppLocalizations::supportedLanguageCodes()
{
    QStringList codes;
    for (const char16_t *code : kLanguageCodes)
        codes.append(QString::fromUtf16(code));
    return codes;
}

// A linear search over the five codes. The comparison is exact and case-sensitive: "en" finds
// English, but "EN" or "en_US" gives an empty string.
QString AppLocalizations::nativeLanguageName(const QString &code)
{
    for (int language = 0; language < kLanguageCount; ++language) {
        if (code == QStringView(kLanguageCodes[language]))
            return QString::fromUtf16(kNativeNames[language]);
    }
    return {};
}

// Reads kRows directly, so the result follows table order and does not depend on any language's
// hash.
QStringList AppLocalizations::keys()
{
    QStringList keys;
    keys.reserve(std::size(kRows));
    for (const Row &row : kRows)
        keys.append(QString::fromUtf16(row.key));
    return keys;
}

// Takes a bare language code, not a locale name: "es" is found, but "es_MX" gives an empty list. A
// QHash returns its keys in no defined order, so the list is sorted, which lets the lists of two
// languages be compared entry by entry.
QStringList AppLocalizations::languageKeys(const QString &code)
{
    const auto language = localizedValues().find(code);
    if (language == localizedValues().end())
        return {};
    QStringList keys = language->keys();
    keys.sort();
    return keys;
}

// Two fallbacks meet here. A language outside the map reads the English hash. A key absent from
// the chosen hash gives a default-constructed, empty QString from value(), never a text from
// another language.
QString AppLocalizations::text(const QString &key) const
{
    const auto language = localizedValues().find(languageCode(m_locale));
    // For example, a de_DE locale finds no "de" entry, so a German window shows the English texts.
    const LanguageMap &map = language == localizedValues().end() ? englishMap() : language.value();
    return map.value(key);
}

// The isolate keeps the wrapped text's own left-to-right order inside right-to-left text. It also
// keeps the wrapped text from changing the direction of the text around it. Applying this twice
// nests two isolates, which displays the same.
QString AppLocalizations::isolateLeftToRight(const QString &text)
{
    // LEFT-TO-RIGHT ISOLATE ... POP DIRECTIONAL ISOLATE
    return QChar(0x2066) + text + QChar(0x2069);
}

// text() returns a copy, so replace() changes that copy and never the table. replace() substitutes
// every "%s" in the text. A text with no "%s" comes back unchanged, without the version.
QString AppLocalizations::newVersionAvailable(const QString &version) const
{
    return text(QStringLiteral("newVersionAvailable")).replace(QStringLiteral("%s"), version);
}

// For example, take the pattern "Install firmware %1 on %2 selected miners?" with the arguments
// {"%2", "5"}. It gives "Install firmware %2 on 5 selected miners?". Replacing "%1" and then "%2"
// one after the other would have turned the inserted "%2" into "5" as well. An unknown key gives
// an empty pattern and so an empty result.
QString AppLocalizations::filled(const QString &key, std::initializer_list<QString> arguments) const
{
    // One pass over the text, so that an argument holding "%2" is not itself replaced.
    const QString pattern = text(key);
    // The result starts with the pattern's length reserved. Arguments longer than their
    // two-character placeholders simply grow it.
    QString result;
    result.reserve(pattern.size());
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern.at(i);
        // A '%' that ends the pattern has no character after it to read, so it is copied as it is.
        if (c == u'%' && i + 1 < pattern.size()) {
            // digitValue() gives -1 for a character that is not a digit. Only the single character
            // after '%' is read, so at most nine arguments can be reached: "%10" reads as "%1"
            // followed by "0".
            const int digit = pattern.at(i + 1).digitValue();
            // "%0", and a digit beyond the number of arguments, are not placeholders: with two
            // arguments, "%3" stays "%3" in the result. The same holds for '%' followed by a
            // letter.
            if (digit >= 1 && std::size_t(digit) <= arguments.size()) {
                // The digit counts from one, so "%1" takes the first argument. A placeholder that
                // appears twice in a text is filled with the same argument both times.
                result += *(arguments.begin() + (digit - 1));
                // Together with the loop's own increment, this skips both the '%' and its digit,
                // so the digit does not also land in the result.
                ++i;
                continue;
            }
        }
        // Every character that is not part of a recognized placeholder, including a lone '%', is
        // copied unchanged.
        result += c;
    }
    return result;
}
