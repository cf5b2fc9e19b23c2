#pragma once

#include <QDialog>

#include <memory>

namespace Ui {
class DeleteCustomFolderDialog;
}

// Confirms the deletion of a custom folder that still holds messages and asks
// whether those messages go too (they fall back to their standard folders
// otherwise).
class DeleteCustomFolderDialog : public QDialog
{
    Q_OBJECT

public:
    explicit DeleteCustomFolderDialog(QWidget *parent = nullptr);
    ~DeleteCustomFolderDialog() override;

    bool deleteAllItems() const;

private:
    std::unique_ptr<Ui::DeleteCustomFolderDialog> m_ui;
};
