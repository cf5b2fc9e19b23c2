#pragma once

#include <QDialog>

// The question whether to import contacts now.
//
// STAND-IN: until the invitations issue builds it, the question with an
// Import button that accepts and a Cancel button that rejects.
class ImportContactsDialog : public QDialog
{
    Q_OBJECT

public:
    explicit ImportContactsDialog(QWidget *parent = nullptr);
};
