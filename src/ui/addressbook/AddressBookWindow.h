#pragma once

#include <QMainWindow>

class QPushButton;

// The address-book window: a top-level window that deletes itself when closed.
//
// STAND-IN: until the address-book issue builds it, an empty window with a
// compose button, keeping the interface the main window uses.
class AddressBookWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit AddressBookWindow(QWidget *parent = nullptr);

    void setComposeEnabled(bool enabled);

private:
    QPushButton *m_compose;
};
