#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

class QApplication;
class QWidget;

// Writes the event log's navigation records for the whole application: a "push" when the main window, a
// dialog or the list of a drop-down field opens, and a "pop" when it closes. It watches every widget of
// the application, so no page has to do anything for its dialogs and drop-down lists.
//
// Routes: "/" for the main window, the dialog's object name (or else its window title) for a dialog, and
// "dropdown:" + the drop-down field's accessible name (or else its object name) for an open list.
class NavigationObserver : public QObject
{
    Q_OBJECT
public:
    // Installs the one observer on the application (once; later calls return the same observer).
    static NavigationObserver *install();

    // The routes open now, the oldest first.
    QStringList openRoutes() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Route
    {
        QPointer<QObject> window;
        const QObject *key; // stays valid for comparison after the window is gone
        QString route;
        QString name;
    };

    explicit NavigationObserver(QObject *parent);
    // The route of a window this observer tracks, or none.
    static bool describe(QWidget *widget, QString *route, QString *name);
    void push(QWidget *window, const QString &route, const QString &name);
    void pop(const QObject *window);
    void onDestroyed(QObject *window);

    QList<Route> m_routes;
};
