#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

// Asks the maker's version endpoint for the latest release of the application and says what it found;
// the window decides how to show it. Each answer is logged ("Response code: ", "Response body: "), and
// any failure becomes the error record "Error checking for updates: " + its text, never an exception.
class AppUpdateChecker : public QObject
{
    Q_OBJECT
public:
    // The application's own version, as the build names it.
    static QString appVersion();

    explicit AppUpdateChecker(QObject *parent = nullptr);

    // One check. With status 200 the answer's "version" becomes latestVersion(); any version other than
    // ours (older ones too: the endpoint names the release to run) is announced by updateAvailable, the
    // same one by noUpdateAvailable when `showNoUpdateNotification` is true. Another status announces
    // nothing. Checks started while one waits run independently.
    QCoro::Task<> check(bool showNoUpdateNotification = false);

    // The version last reported with status 200; empty until then.
    QString latestVersion() const { return m_latestVersion; }

Q_SIGNALS:
    void updateAvailable(const QString &version);
    void noUpdateAvailable();

private:
    QString m_latestVersion;
};
