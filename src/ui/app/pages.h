#pragma once

#include "shared/icons.h"

#include <QList>
#include <QString>

#include <functional>

class HUB;
class QWidget;

// One page of the window: everything the shell needs to offer it in the drawer and the navigation bar and
// to build it. Adding a page is adding a row to pageTable().
struct PageSpec
{
    Icons::Name icon;
    // The string-table key of the page's title ("home", "networkSettings", ...).
    QString titleKey;
    // The stem of the object names of its drawer entry ("drawer" + name) and destination
    // ("navigation" + name).
    QString name;
    // Builds the page afresh: a page keeps nothing of an earlier visit. It takes the shared objects it needs
    // from the shell.
    std::function<QWidget *(HUB &)> create;
};

// The pages in the order of the page area, the drawer and the navigation bar.
const QList<PageSpec> &pageTable();

// Builds the page of the page area with the given index, or nothing for an index outside the table.
QWidget *createPage(int index, HUB &hub);
