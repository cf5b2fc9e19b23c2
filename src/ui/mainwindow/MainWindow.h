#pragma once

#include <QMainWindow>

// The client's main window.
//
// STAND-IN: until the main window with its accounts tree, message list and
// mail engine is built, this is an empty window that shows itself once built
// and whose closing ends the program.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

protected:
    void closeEvent(QCloseEvent *event) override;
};
