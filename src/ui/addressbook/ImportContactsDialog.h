#pragma once

#include <QDialog>

#include <memory>

namespace Ui {
class ImportContactsDialog;
}

// The welcome prompt of the first start: offers to import contacts from a
// web mail account (from a CSV file when none is configured). Import Contacts accepts, "No, thanks" rejects; the
// caller reads the result of exec().
class ImportContactsDialog : public QDialog
{
    Q_OBJECT

public:
    explicit ImportContactsDialog(QWidget *parent = nullptr);
    ~ImportContactsDialog() override;

private:
    std::unique_ptr<Ui::ImportContactsDialog> m_ui;
};
