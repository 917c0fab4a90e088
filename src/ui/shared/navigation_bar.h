#pragma once

#include "shared/hover_button.h"
#include "shared/icons.h"

#include <QAbstractButton>
#include <QList>
#include <QWidget>

class QButtonGroup;

// One destination of the navigation bar: an icon above its label, with a rounded mark behind the icon
// while it is the current one.
class NavigationDestination : public HoverButton
{
    Q_OBJECT
public:
    NavigationDestination(Icons::Name icon, QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Icons::Name m_icon;
};

// The bar of page destinations at the bottom of the window. It only shows and reports the choice; the
// shell moves the page area.
class NavigationBar : public QWidget
{
    Q_OBJECT
public:
    struct Destination
    {
        Icons::Name icon;
        QString objectName;
    };

    explicit NavigationBar(const QList<Destination> &destinations, QWidget *parent = nullptr);

    // Labels in destination order.
    void setLabels(const QStringList &labels);
    void setCurrentIndex(int index);
    int currentIndex() const;
    int count() const { return int(m_buttons.size()); }
    NavigationDestination *destination(int index) const { return m_buttons.value(index); }

Q_SIGNALS:
    // The operator chose a destination (also the current one).
    void destinationChosen(int index);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QList<NavigationDestination *> m_buttons;
    QButtonGroup *m_group;
};
