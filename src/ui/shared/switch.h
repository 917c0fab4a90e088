#pragma once

#include <QCheckBox>

// An on/off switch with its title: a track with a knob at the leading edge, the title beside it. It is a
// check box underneath (same signals, keyboard and accessibility), drawn as a switch.
class Switch : public QCheckBox
{
    Q_OBJECT
public:
    explicit Switch(QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    bool hitButton(const QPoint &position) const override;

private:
    QRect trackRect() const;
};
