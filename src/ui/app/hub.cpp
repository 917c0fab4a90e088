#include "app/hub.h"

HUB::HUB(QWidget *parent) : QMainWindow(parent)
{
    setWindowTitle(QStringLiteral("QuarnHUB Monitoring RurEzuzad"));
    resize(1200, 800);
}
