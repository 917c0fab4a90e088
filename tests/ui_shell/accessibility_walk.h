#pragma once

// What a screen reader and a keyboard user meet: the controls of a widget tree that the accessibility
// interface offers without a name, and the keyboard's tab order against the reading order.

#include <QAccessible>
#include <QAccessibleInterface>
#include <QStringList>
#include <QWidget>

namespace AccessibilityWalk {

// Roles that a screen reader announces as something to operate; each needs a name.
inline bool isControl(QAccessible::Role role)
{
    switch (role) {
    case QAccessible::PushButton:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::ComboBox:
    case QAccessible::EditableText:
    case QAccessible::SpinBox:
    case QAccessible::Slider:
    case QAccessible::ButtonDropDown:
    case QAccessible::ButtonMenu:
    case QAccessible::PageTab:
    case QAccessible::Link:
    case QAccessible::Table:
    case QAccessible::Tree:
        return true;
    default:
        return false;
    }
}

inline QString describe(QAccessibleInterface *iface)
{
    QObject *object = iface->object();
    QString text = QString::number(int(iface->role()), 16);
    if (object) {
        text = QString::fromLatin1(object->metaObject()->className()) + QLatin1Char(' ') +
               (object->objectName().isEmpty() ? QStringLiteral("(no object name)") : object->objectName());
    }
    return text;
}

// Walks the accessibility tree under `iface`, skipping what is not shown.
inline void collectUnnamed(QAccessibleInterface *iface, QStringList &unnamed, int &controls, int depth = 0)
{
    if (!iface || !iface->isValid() || depth > 64)
        return;
    if (iface->state().invisible)
        return;
    if (isControl(iface->role())) {
        ++controls;
        if (iface->text(QAccessible::Name).trimmed().isEmpty())
            unnamed << describe(iface);
    }
    for (int i = 0; i < iface->childCount(); ++i)
        collectUnnamed(iface->child(i), unnamed, controls, depth + 1);
}

// The controls without a name; `controls` (if given) receives how many controls the walk met.
inline QStringList unnamedControls(QWidget *root, int *controls = nullptr)
{
    QStringList unnamed;
    int met = 0;
    collectUnnamed(QAccessible::queryAccessibleInterface(root), unnamed, met);
    if (controls)
        *controls = met;
    return unnamed;
}

// The widgets under `root` that Tab reaches, in the order it reaches them.
inline QList<QWidget *> tabChain(QWidget *root)
{
    QList<QWidget *> chain;
    QWidget *widget = root;
    for (int guard = 0; guard < 2000; ++guard) {
        widget = widget->nextInFocusChain();
        if (widget == root)
            break;
        if (!root->isAncestorOf(widget) || !widget->isVisibleTo(root) || !widget->isEnabled() ||
            !(widget->focusPolicy() & Qt::TabFocus) || widget->focusProxy())
            continue;
        chain << widget;
    }
    return chain;
}

// Pairs of neighbours in the tab order where the second comes before the first in reading order: it
// stands above the first, or beside it on the same line on the side a reader has already passed.
inline QStringList tabOrderBreaks(QWidget *root)
{
    QStringList breaks;
    const QList<QWidget *> chain = tabChain(root);
    const bool rtl = root->isRightToLeft();
    for (int i = 1; i < chain.size(); ++i) {
        const QRect a(chain[i - 1]->mapTo(root, QPoint(0, 0)), chain[i - 1]->size());
        const QRect b(chain[i]->mapTo(root, QPoint(0, 0)), chain[i]->size());
        const bool above = b.bottom() < a.top();
        const bool sameLine =
            b.top() < a.bottom() && a.top() < b.bottom() && !a.contains(b) && !b.contains(a);
        const bool behind =
            sameLine && (rtl ? b.center().x() > a.center().x() : b.center().x() < a.center().x());
        if (above || behind)
            breaks << chain[i - 1]->objectName() + QStringLiteral(" -> ") + chain[i]->objectName();
    }
    return breaks;
}

} // namespace AccessibilityWalk
