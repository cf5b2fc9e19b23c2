#pragma once

// The main window's folder requests and the pool tasks that answer them: each
// task takes its own copy of the request and returns a count or a page.

#include "Address.h"
#include "Email.h"

#include <QHash>
#include <QList>
#include <QString>

#include <functional>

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

// One message of a page with what its row shows beside it.
struct MessageRow
{
    Email email;
    QList<Address> addresses;
    int threadCount = 1;
    bool hasAttachments = false;
};

// Runs in the page task: the recipients, the regular-attachment flags and
// the conversation sizes of a page, read in three batched store queries. A
// failed read leaves its part empty: no recipients, no attachment mark, and
// each referenced message counted with an empty Message-ID.
QList<MessageRow> messageRows(const QList<Email> &emails);
// The conversation size of a message: its distinct referenced Message-IDs
// (a message not in `messageIds` counts with an empty one), those equal to
// its own left out, plus 1.
int threadCountOf(const Email &email, const QHash<int, QString> &messageIds);

// Called at the start of every count task with its request; lets a test hold
// a task back. Not thread-safe to change while tasks run.
using TaskGate = std::function<void(const ThreadFuncArguments &)>;
void setCountTaskGate(TaskGate gate);

} // namespace MainWindowHelper
