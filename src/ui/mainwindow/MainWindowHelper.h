#pragma once

// The main window's folder requests and the pool tasks that answer them: each
// task takes its own copy of the request and returns a count or a page.

#include "Email.h"

#include <QList>
#include <QString>

namespace MainWindowHelper {

struct ThreadFuncArguments
{
    ThreadFuncArguments() = default;
    ThreadFuncArguments(int profileId, int folderType, int folderId, int emailType, const QString &searchText,
        int sortColumn, int sortOrder, int page);

    int profileId = 0;
    int folderType = 0;
    int folderId = 0;
    int emailType = 0;
    QString searchText;
    int sortColumn = -1;
    int sortOrder = 0;
    int page = 1;
};

// Escapes a typed search text for the store's LIKE (escape character "\"):
// "\" first, then "_" and "%".
QString escapeSearchText(const QString &text);

int emailCountByTypeThread(ThreadFuncArguments args);
QList<Email> emailListThread(ThreadFuncArguments args);
int emailCountCustomFolderThread(ThreadFuncArguments args);
QList<Email> emailListCustomFolderThread(ThreadFuncArguments args);
int deletedEmailCountThread(ThreadFuncArguments args);
QList<Email> deletedEmailListThread(ThreadFuncArguments args);
int spamEmailCountThread(ThreadFuncArguments args);
QList<Email> spamEmailListThread(ThreadFuncArguments args);
int favoriteEmailCountThread(ThreadFuncArguments args);
QList<Email> favoriteEmailListThread(ThreadFuncArguments args);
int importantEmailCountThread(ThreadFuncArguments args);
QList<Email> importantEmailListThread(ThreadFuncArguments args);
// The number shown after a folder's name in the accounts tree.
int emailCountThread(ThreadFuncArguments args);

} // namespace MainWindowHelper
