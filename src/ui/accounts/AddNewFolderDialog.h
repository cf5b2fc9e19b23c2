#pragma once

#include <QDialog>

#include <memory>

namespace Ui {
class AddNewFolderDialog;
}

// Asks for a custom folder's name and an optional sender rule (one address
// whose incoming mail is filed into the folder). The dialog stores nothing:
// the main window reads folderName() and emailFilter() after acceptance.
class AddNewFolderDialog : public QDialog
{
    Q_OBJECT

public:
    explicit AddNewFolderDialog(QWidget *parent = nullptr);
    ~AddNewFolderDialog() override;

    void setFolderName(const QString &name);
    // Checks the rule box exactly when the rule is not empty.
    void setEmailFilter(const QString &filter);
    // The simplified name kept on OK (or by the setter).
    QString folderName() const;
    // The bare address of the rule kept on OK, empty without a rule.
    QString emailFilter() const;
    // A non-empty name and, with the rule box checked, a bare or named address.
    bool isInputValid() const;

public slots:
    void readFromUi();
    void activateOkButton();

private:
    std::unique_ptr<Ui::AddNewFolderDialog> m_ui;
    QString m_folderName;
    QString m_emailFilter;
};
