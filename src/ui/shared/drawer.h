#pragma once

#include "shared/hover_button.h"
#include "shared/icons.h"

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

class QLabel;
class QVBoxLayout;
class QVariantAnimation;

// One entry of the drawer: an icon and a label on a full-width row.
class DrawerEntry : public HoverButton
{
    Q_OBJECT
public:
    DrawerEntry(Icons::Name icon, QWidget *parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Icons::Name m_icon;
};

// The navigation drawer: a panel that slides over the window from the leading edge (the right one in a
// right-to-left language), above a dimmed backdrop that closes it when clicked. It covers its parent
// widget entirely while open and is hidden while closed. Escape closes it too.
class Drawer : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kPanelWidth = 304;

    explicit Drawer(QWidget *parent);

    void setHeaderPicture(const QPixmap &picture);
    DrawerEntry *addEntry(Icons::Name icon, const QString &objectName);
    // A flexible gap: what is added after it sits at the bottom of the panel.
    void addStretch();
    void addWidget(QWidget *widget);

    bool isOpen() const { return m_open; }
    QWidget *panel() const { return m_panel; }
    // The slide's length; 0 moves at once (tests, reduced motion).
    static void setAnimationDuration(int milliseconds);

public Q_SLOTS:
    void open();
    void close();

Q_SIGNALS:
    void opened();
    void closed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void place(qreal shown);
    void animateTo(qreal target);

    QWidget *m_panel;
    QVBoxLayout *m_entries;
    QLabel *m_header;
    QVariantAnimation *m_animation;
    QPointer<QWidget> m_returnFocus;
    qreal m_shown = 0; // 0 closed, 1 fully open
    bool m_open = false;
};
