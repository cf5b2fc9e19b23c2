#pragma once

#include <QDialog>

#include <memory>

namespace Ui {
class SelectCustomFolderDialog;
}

// Lets the user pick one of an account's custom folders.
class SelectCustomFolderDialog : public QDialog
{
    Q_OBJECT

public:
    explicit SelectCustomFolderDialog(int profileId, QWidget *parent = nullptr);
    ~SelectCustomFolderDialog() override;

    // 0 when the account has no custom folders (or they cannot be read).
    int selectedFolderId() const;

private:
    std::unique_ptr<Ui::SelectCustomFolderDialog> m_ui;
    int m_profileId;
};
