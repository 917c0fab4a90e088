#pragma once

#include "miner/miner.h"

#include "shared/spinner.h"

#include <QColor>
#include <QPalette>

class QPainter;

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
