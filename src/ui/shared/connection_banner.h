#pragma once

#include <QFrame>

class DeviceMonitor;
class QLabel;
class Spinner;

// The red strip that tells the operator the monitoring service is being reached again. It follows the
// monitor's connecting flag: shown while the flag is set, and taking no space otherwise.
class ConnectionBanner : public QFrame
{
    Q_OBJECT
public:
    explicit ConnectionBanner(DeviceMonitor &monitor, QWidget *parent = nullptr);

    QString text() const;

protected:
    void changeEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void retranslate();
    void follow();

    DeviceMonitor &m_monitor;
    QLabel *m_label;
    Spinner *m_spinner;
};
