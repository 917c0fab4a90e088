#pragma once

#include <QAbstractButton>

// The base of the application's own painted buttons (drawer entries, navigation destinations, the title
// band's icon buttons): a button that knows whether the pointer is over it and repaints when that changes,
// takes the keyboard focus and shows the pointing hand. Subclasses paint.
class HoverButton : public QAbstractButton
{
    Q_OBJECT
public:
    explicit HoverButton(QWidget *parent = nullptr);

    bool isHovered() const { return m_hovered; }

protected:
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    bool m_hovered = false;
};
