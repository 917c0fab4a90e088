#pragma once

#include <QColor>
#include <QWidget>

class QVariantAnimation;

// A small progress indicator without a value: an arc that turns while the widget is visible.
class Spinner : public QWidget
{
    Q_OBJECT
public:
    explicit Spinner(QWidget *parent = nullptr, int diameter = 16);

    // Without a colour of its own it takes the palette's accent.
    void setColor(const QColor &color);
    QSize sizeHint() const override;
    bool isSpinning() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QVariantAnimation *m_animation;
    QColor m_color;
    int m_diameter;
    qreal m_angle = 0;
};
