#pragma once

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include <chrono>
#include <memory>

class QPainter;
class TimerHandle;

// The animation clock of spinners: one per page can drive all of its spinners (the table's spinning rings,
// a button's spinner, the loading indicator). It ticks only while at least one of them is on screen, so an
// idle page costs nothing, and it runs on the application's Clock, so tests turn it in virtual time.
class SpinnerTicker : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kInterval{50};
    // Degrees the arc turns per tick: one turn in about 1.2 s.
    static constexpr int kStepDegrees = 15;

    explicit SpinnerTicker(QObject *parent = nullptr);
    ~SpinnerTicker() override;

    // A client (a spinner) says whether it is showing; the timer runs while any client is.
    void setWanted(QObject *client, bool wanted);
    bool isWanted(QObject *client) const { return m_clients.contains(client); }
    bool isRunning() const { return m_timer != nullptr; }
    // Where the spinning arc starts now, in degrees.
    int phase() const { return m_phase; }

Q_SIGNALS:
    void tick();

private:
    void onTick();

    QSet<QObject *> m_clients;
    std::unique_ptr<TimerHandle> m_timer;
    int m_phase = 0;
};

// A small progress indicator without a value: an arc that turns while the widget is visible. It turns
// with the ticker it is given (a page's shared one), or with one of its own.
class Spinner : public QWidget
{
    Q_OBJECT
public:
    explicit Spinner(QWidget *parent = nullptr, int diameter = 16, SpinnerTicker *ticker = nullptr);
    ~Spinner() override;

    // Without a colour of its own it takes the palette's accent.
    void setColor(const QColor &color);
    QSize sizeHint() const override;
    bool isSpinning() const;
    SpinnerTicker *ticker() const { return m_ticker; }

    // The turning arc, `phase` degrees on from twelve o'clock, in the square centred in `rect`; with
    // `track`, over a faint full circle.
    static void paintArc(QPainter &painter, const QRectF &rect, const QColor &colour, int phase,
                         bool track = false);

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QPointer<SpinnerTicker> m_ticker;
    QColor m_color;
    int m_diameter;
};
