#pragma once

#include "miner/miner.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include <chrono>
#include <memory>

class QPainter;
class TimerHandle;

// The one animation clock of a page's spinners (the table's spinning rings, the scan button, the loading
// indicator). It ticks only while at least one of them is on screen, so an idle page costs nothing.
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

// The installation status ring of a miner: a circle filled to the progress with the percentage inside,
// or a spinning arc while the progress is not known; red on error, green on success, otherwise the text
// colour of the theme.
namespace StatusRing {

// Integer part of progress x 100, then "%": 0.75 gives "75%", 0.999 gives "99%".
QString percentText(double progress);
// What a screen reader says for the ring: "75%" or "in progress", then ", failed" or ", succeeded".
QString accessibleText(const MinerStatus &status);
QColor colour(const MinerStatus &status, const QPalette &palette);

void paint(QPainter &painter, const QRectF &rect, const MinerStatus &status, const QPalette &palette,
           int phase);
// A spinning arc alone (busy indicators).
void paintSpinner(QPainter &painter, const QRectF &rect, const QColor &colour, int phase);

} // namespace StatusRing

// A spinner for "busy" (the page's loading state); turns with the page's ticker while visible.
class BusySpinner : public QWidget
{
    Q_OBJECT
public:
    BusySpinner(SpinnerTicker *ticker, int diameter, QWidget *parent = nullptr);
    ~BusySpinner() override;

    QSize sizeHint() const override;

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QPointer<SpinnerTicker> m_ticker;
    int m_diameter;
};
