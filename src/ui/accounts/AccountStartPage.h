#pragma once

#include <QWidget>

class QLabel;

// The page the main window shows when an account node rather than a folder
// is selected, with the account's commands.
//
// STAND-IN: until the application settings issue builds it, this page shows
// a greeting and keeps only the interface (its signals and updatePage).
class AccountStartPage : public QWidget
{
    Q_OBJECT

public:
    explicit AccountStartPage(QWidget *parent = nullptr);

    // Shows that account; 0 or less shows none.
    void updatePage(int profileId);
    int profileId() const { return m_profileId; }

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

private:
    QLabel *m_label;
    int m_profileId = 0;
};
