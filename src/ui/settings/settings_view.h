#pragma once

#include "settings/settings_validators.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <memory>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class Settings;
class Switch;

// The settings page: every persisted setting in one form, validated when the operator saves. Opening the
// page obtains the settings and asks the update catalogue for its versions (a spinner shows meanwhile);
// saving writes the ten settings together. Whoever reads them follows the change by itself: the monitoring
// bridge reloads them and reconnects when one it uses changed.
//
// The form's fields carry their form names as object names: "interval_first", "interval_last",
// "scan_batch_size", "password", "api_key", "monitoring_server", "software_version", "keep_settings",
// "self_refresh_interval", "max_parallel_updates"; the save button is "save". Each field's message line
// is its name followed by "_error".
class SettingsView : public QWidget
{
    Q_OBJECT
public:
    // The monitoring servers offered, in order: the code stored and the text shown (never translated).
    // The list is the core's, which the command line checks against as well.
    using Server = SettingsValidators::MonitoringServer;
    static const QList<Server> &servers();

    explicit SettingsView(QWidget *parent = nullptr);
    ~SettingsView() override;

    // Whether the form is shown (the settings are loaded and the catalogue has answered or failed).
    bool isLoaded() const { return m_loaded; }
    bool isSaving() const { return m_isSaving; }
    // The catalogue's versions offered by the firmware version field.
    QStringList versions() const { return m_versions; }

Q_SIGNALS:
    // The form is shown.
    void loaded();
    // A save ended (saved, refused at a field, or failed); the saved dialog may still be open.
    void saveFinished();

protected:
    void changeEvent(QEvent *event) override;

private:
    struct Field;

    void buildForm();
    void retranslate();
    void alignTexts();
    void paintSaveIcon();
    void showServerTexts();
    QCoro::Task<> open();
    void fillForm();
    QCoro::Task<> save();
    void setSaving(bool saving);
    // Shows the message under the field, or hides the line when the message is empty.
    void showFieldMessage(const QString &name, const QString &message);

    std::shared_ptr<Settings> m_settings;
    QStringList m_versions;
    bool m_loaded = false;
    bool m_isSaving = false;

    QStackedWidget *m_stack = nullptr;
    QWidget *m_form = nullptr;
    QLineEdit *m_intervalFirst = nullptr;
    QLineEdit *m_intervalLast = nullptr;
    QLineEdit *m_scanBatchSize = nullptr;
    QLineEdit *m_password = nullptr;
    QLineEdit *m_apiKey = nullptr;
    QComboBox *m_server = nullptr;
    QComboBox *m_version = nullptr;
    Switch *m_keepSettings = nullptr;
    QLineEdit *m_selfRefreshInterval = nullptr;
    QLineEdit *m_maxParallelUpdates = nullptr;
    QPushButton *m_saveButton = nullptr;
    // The label of each field, by form name, for retranslation.
    QList<QPair<QString, QLabel *>> m_labels;
    // The section headings: scanning, miners, monitoring, updates.
    QList<QLabel *> m_sections;
};
