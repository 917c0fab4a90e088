#pragma once

#include <QMainWindow>

// The main window of the application.
class HUB : public QMainWindow
{
    Q_OBJECT
public:
    explicit HUB(QWidget *parent = nullptr);
};
