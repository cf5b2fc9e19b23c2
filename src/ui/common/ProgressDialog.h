#pragma once

#include <QProgressDialog>

// The modal busy dialog: an endless bar, no cancel button, no close button,
// deleted when closed.
class ProgressDialog : public QProgressDialog
{
    Q_OBJECT

public:
    explicit ProgressDialog(QWidget *parent = nullptr);
};
