#pragma once

#include <QWidget>

#include <memory>

namespace Ui {
class AccountStartPage;
}

// The page the main window shows when an account node (or no account) is
// selected instead of a folder: the account's title and large buttons for
// its messages, its custom folders and the accounts. Every button becomes a
// request signal with the account id; the main window carries it out.
class AccountStartPage : public QWidget
{
    Q_OBJECT

public:
    explicit AccountStartPage(QWidget *parent = nullptr);
    ~AccountStartPage() override;

    int profileId() const { return m_profileId; }

public slots:
    // Shows that account; 0 or less shows none.
    void updatePage(int profileId);

signals:
    void viewMessagesRequested(int profileId);
    void composeRequested(int profileId);
    void editAccountRequested(int profileId);
    void removeAccountRequested(int profileId);
    void addNorvaneAccountRequested();
    void addExternalAccountRequested();
    void createFolderRequested(int profileId);
    void renameFolderRequested(int profileId, int folderId);
    void deleteFolderRequested(int profileId, int folderId);

private slots:
    void slotViewMessagesButtonClicked();
    void slotComposeButtonClicked();
    void slotEditAccountButtonClicked();
    void slotRemoveAccountButtonClicked();
    void slotAddNorvaneAccountButtonClicked();
    void slotAddExternalAccountButtonClicked();
    void slotCreateFolderButtonClicked();
    void slotRenameFolderButtonClicked();
    void slotDeleteFolderButtonClicked();

private:
    void refresh();
    // The folder picked in the chooser, 0 when none was.
    int chooseFolder();

    std::unique_ptr<Ui::AccountStartPage> m_ui;
    int m_profileId = 0;
};
