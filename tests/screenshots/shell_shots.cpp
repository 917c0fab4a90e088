/*
 * Drives an open hub through the update dialogs, a settings save that is refused and then
 * accepted, and a snack bar over the home page, and hands each of these views to the caller's save
 * callback under a name that begins with the variant. The caller's settle callback sets the waits
 * between steps. Each dialog is closed once it has been captured, and the settings fields are
 * typed back to their first values before the second save. Snack bars are scheduled for deletion
 * at the end, so a later call starts from the same state.
 */
#include "shell_shots.h"

#include "app/hub.h"
#include "settings/settings_view.h"
#include "shared/snack_bar.h"
#include "shared/ui_text.h"

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

namespace {

// The visible top-level dialog of that object name, if any.
QDialog *shownDialog(const QString &objectName)
{
    // The first visible match is returned; qobject_cast turns it into null when it is not a
    // QDialog.
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == objectName && widget->isVisible())
            return qobject_cast<QDialog *>(widget);
    }
    return nullptr;
}

void retype(QLineEdit *edit, const QString &text)
{
    // Selecting all and deleting clears the field, so the typed text replaces the old value
    // instead of being added to it; an empty text leaves the field blank.
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, text);
}

} // namespace

void captureShellShots(HUB &hub, const QString &variant,
                       const std::function<void(QWidget *, const QString &)> &save,
                       const std::function<void(int)> &settle)
{
    // The update dialogs, as the update check raises them.
    hub.showUpdateNotification();
    settle(150);
    // When the dialog is not up within the settle time, no picture is saved for it.
    if (QDialog *dialog = shownDialog(QStringLiteral("updateAvailableDialog"))) {
        save(dialog, variant + QStringLiteral("-update-available-dialog"));
        dialog->reject();
    }
    hub.showNoUpdateNotification();
    settle(150);
    if (QDialog *dialog = shownDialog(QStringLiteral("noUpdateAvailableDialog"))) {
        save(dialog, variant + QStringLiteral("-no-update-dialog"));
        dialog->reject();
    }

    // The settings page refusing a save: an address that is none and an empty API key.
    hub.navigateToPage(HUB::SettingsPage);
    auto *settings = qobject_cast<SettingsView *>(hub.currentPage());
    if (settings && QTest::qWaitFor([settings] { return settings->isLoaded(); }, 5000)) {
        auto *first = settings->findChild<QLineEdit *>(QStringLiteral("interval_first"));
        auto *apiKey = settings->findChild<QLineEdit *>(QStringLiteral("api_key"));
        auto *saveButton = settings->findChild<QPushButton *>(QStringLiteral("save"));
        // The values are kept so they can be typed back later and saved, leaving the stored
        // settings as they were for the following variants.
        const QString keptKey = apiKey->text();
        const QString keptFirst = first->text();
        // 256 is outside the 0 to 255 range of an IPv4 part, so this is no address.
        retype(first, QStringLiteral("192.168.1.256"));
        retype(apiKey, QString());
        QSignalSpy finished(settings, &SettingsView::saveFinished);
        QTest::mouseClick(saveButton, Qt::LeftButton);
        // This waits up to 5 seconds for saveFinished and goes on whether or not it came.
        finished.wait(5000);
        settle(150);
        save(&hub, variant + QStringLiteral("-settings-refused"));

        // Corrected and saved: the confirmation.
        retype(first, keptFirst);
        retype(apiKey, keptKey);
        QTest::mouseClick(saveButton, Qt::LeftButton);
        if (QTest::qWaitFor([] { return shownDialog(QStringLiteral("settings_saved_dialog")) != nullptr; },
                            5000)) {
            settle(150);
            QDialog *dialog = shownDialog(QStringLiteral("settings_saved_dialog"));
            save(dialog, variant + QStringLiteral("-settings-saved-dialog"));
            dialog->accept();
        }
        settle(100);
    }

    // A snack bar over the home page, as after putting miners under monitoring.
    hub.navigateToPage(HUB::HomePage);
    settle(200);
    SnackBar::showMessage(hub.currentPage(), uiText().snackbarAdded());
    settle(400);
    save(&hub, variant + QStringLiteral("-snack-bar"));
    // The bars are scheduled for deletion so that they do not appear in later pictures; the settle
    // that follows lets the deletion run.
    for (SnackBar *bar : hub.currentPage()->findChildren<SnackBar *>())
        bar->deleteLater();
    settle(50);
}
