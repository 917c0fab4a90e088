#pragma once

#include <QPointer>
#include <QWidget>

#include <chrono>
#include <memory>

class QLabel;
class QPropertyAnimation;
class TimerHandle;

// A short message that rises at the bottom of a page and goes by itself after a few seconds. A page shows
// one at a time: a new message replaces the one still showing. The timer runs on the application's clock.
class SnackBar : public QWidget
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kShowFor{4000};

    // Shows the text over the bottom of `host` (usually a page) and returns the snack bar, which belongs
    // to the host and deletes itself when its time is up.
    static SnackBar *showMessage(QWidget *host, const QString &text,
                                 std::chrono::milliseconds duration = kShowFor);

    QString text() const;

    ~SnackBar() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    SnackBar(QWidget *host, const QString &text);
    // Where the bar rests: centred at the bottom of the host, 16 px above its edge.
    QRect restingGeometry() const;
    void applyColours();
    void rise();

    QPointer<QWidget> m_host;
    QLabel *m_label = nullptr;
    QPropertyAnimation *m_animation = nullptr;
    std::unique_ptr<TimerHandle> m_hideTimer;
};
