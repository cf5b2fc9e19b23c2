#pragma once

#include <QDialog>

class QCheckBox;

// The question before a custom folder is deleted.
//
// STAND-IN: until the custom-folder issue builds it, the question, the box
// "Delete all items inside" and Yes/No, with the interface the main window uses.
class DeleteCustomFolderDialog : public QDialog
{
    Q_OBJECT

public:
    explicit DeleteCustomFolderDialog(QWidget *parent = nullptr);

    bool deleteAllItems() const;

private:
    QCheckBox *m_deleteAll;
};
