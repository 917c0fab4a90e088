/*
 * Keeps a stack of open top-level windows by watching Show and Hide events across the whole
 * application, and writes a push or pop navigation record to the event log for each change.
 * eventFilter passes on only non-spontaneous show and hide events of windows. describe decides
 * whether a shown window counts and gives its route and name. push appends a Route and records the
 * previous top. pop removes the newest matching entry, on hide or on destruction. Each Route keeps
 * the raw pointer as its key, so a window can still be matched after it has been destroyed.
 */
#include "shared/navigation_observer.h"

#include "event_log/event_log.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QEvent>
#include <QMainWindow>

NavigationObserver *NavigationObserver::install()
{
    // The QPointer clears itself if the observer is deleted together with qApp. A later call then
    // creates and installs a new observer.
    static QPointer<NavigationObserver> observer;
    if (!observer) {
        observer = new NavigationObserver(qApp);
        qApp->installEventFilter(observer);
    }
    return observer;
}

NavigationObserver::NavigationObserver(QObject *parent) : QObject(parent) {}

QStringList NavigationObserver::openRoutes() const
{
    QStringList routes;
    for (const Route &route : m_routes)
        routes << route.route;
    return routes;
}

bool NavigationObserver::describe(QWidget *widget, QString *route, QString *name)
{
    // eventFilter has already checked this, but the guard keeps describe correct on its own.
    if (!widget->isWindow())
        return false;
    if (qobject_cast<QMainWindow *>(widget)) {
        *route = QStringLiteral("/");
        *name = widget->windowTitle();
        return true;
    }
    if (auto *dialog = qobject_cast<QDialog *>(widget)) {
        *name = dialog->windowTitle();
        *route = dialog->objectName().isEmpty() ? dialog->windowTitle() : dialog->objectName();
        if (route->isEmpty())
            *route = QString::fromLatin1(dialog->metaObject()->className());
        return true;
    }
    // A drop-down field's list is a popup window whose parent is the field.
    if (widget->windowType() == Qt::Popup) {
        if (auto *combo = qobject_cast<QComboBox *>(widget->parentWidget())) {
            QString label = combo->accessibleName();
            if (label.isEmpty())
                label = combo->objectName();
            *route = QStringLiteral("dropdown:") + label;
            *name = label;
            return true;
        }
    }
    return false;
}

bool NavigationObserver::eventFilter(QObject *watched, QEvent *event)
{
    // Only the two event types matter; everything else passes with one comparison.
    const QEvent::Type type = event->type();
    // Spontaneous events come from the window system rather than from show() or hide() calls, and
    // are ignored.
    if ((type != QEvent::Show && type != QEvent::Hide) || !watched->isWidgetType() || event->spontaneous())
        return false;
    auto *widget = static_cast<QWidget *>(watched);
    if (!widget->isWindow())
        return false;
    if (type == QEvent::Show) {
        QString route, name;
        if (describe(widget, &route, &name))
            push(widget, route, name);
    } else {
        // Hide is handled without describe. Hiding an untracked window makes pop find no match and
        // record nothing.
        pop(widget);
    }
    return false;
}

void NavigationObserver::push(QWidget *window, const QString &route, const QString &name)
{
    for (const Route &open : m_routes) {
        // Compared by key, so a repeated Show for the same window adds no second entry.
        if (open.key == window)
            return; // shown again while open: no new route
    }
    NavigationRecord record;
    record.action = QStringLiteral("push");
    record.route = route;
    // The route on top before this push, or empty for the first window.
    record.previousRoute = m_routes.isEmpty() ? QString() : m_routes.last().route;
    record.name = name;
    m_routes.append({window, window, route, name});
    // A window destroyed while open (without being hidden first) still leaves its "pop".
    connect(window, &QObject::destroyed, this, &NavigationObserver::onDestroyed, Qt::UniqueConnection);
    EventLog::instance().recordNavigation(record);
}

void NavigationObserver::onDestroyed(QObject *window)
{
    pop(window);
}

void NavigationObserver::pop(const QObject *window)
{
    // The search starts at the newest entry, and previousRoute is read after removal, so it names
    // the new top. For example, with "/" and then "settings" open, hiding the dialog records a pop
    // of "settings" with previousRoute "/".
    for (qsizetype i = m_routes.size() - 1; i >= 0; --i) {
        if (m_routes[i].key != window)
            continue;
        const Route closed = m_routes.takeAt(i);
        NavigationRecord record;
        record.action = QStringLiteral("pop");
        record.route = closed.route;
        record.previousRoute = m_routes.isEmpty() ? QString() : m_routes.last().route;
        record.name = closed.name;
        EventLog::instance().recordNavigation(record);
        return;
    }
}
