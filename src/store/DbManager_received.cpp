// Storing downloaded messages: all rows of a message or none of them.

#include "DbManager.h"

#include "DownloadRecords.h"
#include "MessageRows.h"
#include "NamedLogger.h"

#include <QMutexLocker>
#include <QRecursiveMutex>
#include <QSqlError>
#include <QSqlQuery>

static NamedLogger logger("DbManager");

namespace {

const QString kSavepoint = QStringLiteral("received_message");

void forgetIds(MessageRows &rows)
{
    rows.email.setId(0);
    for (Address &address : rows.addresses) {
        address.setId(0);
        address.setEmailId(0);
    }
    for (Attachment &attachment : rows.attachments) {
        attachment.setId(0);
        attachment.setEmailId(0);
    }
    rows.uuid.setId(0);
    rows.uuid.setEmailId(0);
}

} // namespace

bool DbManager::addMessageRows(MessageRows *rows)
{
    if (!addEmail(&rows->email))
        return false;
    const int emailId = rows->email.id();
    for (Address &address : rows->addresses) {
        address.setEmailId(emailId);
        if (!addAddress(&address) && rows->addressesRequired)
            return false;
    }
    // An attachment row that cannot be stored loses only that file.
    for (Attachment &attachment : rows->attachments) {
        attachment.setEmailId(emailId);
        addAttachment(&attachment);
    }
    if (!rows->storesUuid)
        return true;
    rows->uuid.setEmailId(emailId);
    DownloadRecords records(this);
    return rows->importSource.isEmpty()
        ? records.add(&rows->uuid)
        : records.addImported(&rows->uuid, rows->importSource, rows->importedCopy, rows->checkOnServer);
}

int DbManager::addMessages(QList<MessageRows> *messages, const std::function<void()> &beforeCommit)
{
    if (messages->isEmpty())
        return 0;
    // The lock keeps every other connection's statements out of the
    // transaction: they would wait on the file lock instead. The turn waits
    // for running groupings before it takes the lock.
    WriteTurn turn(m_db);
    // Compiled once for the batch: a batch holds hundreds of messages.
    const auto step = [this](const QString &statement) {
        QSqlQuery *query = reusedQuery(statement, Q_FUNC_INFO);
        if (!query)
            return false;
        const bool done = execQuery(*query, Q_FUNC_INFO);
        query->finish();
        return done;
    };
    const auto forgetAll = [messages] {
        for (MessageRows &rows : *messages)
            forgetIds(rows);
    };
    // First every message without a savepoint of its own: inside a savepoint
    // SQLite copies each page a message changes into its sub-journal, and
    // encrypts that copy like any page, which doubled the cost of storing.
    // Should a message fail, the batch is taken back and stored again with
    // a savepoint per message, so that only the failed one is left out.
    for (const bool savepoints : { false, true }) {
        if (!m_db.transaction()) {
            logger.error(this) << Q_FUNC_INFO << "cannot begin a transaction;" << m_db.lastError();
            forgetAll();
            return 0;
        }
        int stored = 0;
        bool whole = true;
        for (MessageRows &rows : *messages) {
            if (!savepoints) {
                whole = addMessageRows(&rows);
                if (!whole)
                    break;
                ++stored;
                continue;
            }
            if (!step(QStringLiteral("SAVEPOINT ") + kSavepoint)) {
                forgetIds(rows);
                continue;
            }
            if (addMessageRows(&rows)) {
                step(QStringLiteral("RELEASE ") + kSavepoint);
                ++stored;
            } else {
                // Nothing of this message stays; the others of the batch do.
                step(QStringLiteral("ROLLBACK TO ") + kSavepoint);
                step(QStringLiteral("RELEASE ") + kSavepoint);
                forgetIds(rows);
            }
        }
        if (!whole) {
            m_db.rollback();
            forgetAll();
            continue;
        }
        if (beforeCommit)
            beforeCommit();
        if (!m_db.commit()) {
            logger.error(this) << Q_FUNC_INFO << "commit failed;" << m_db.lastError();
            m_db.rollback();
            forgetAll();
            return 0;
        }
        return stored;
    }
    return 0;
}

bool DbManager::rewriteMessage(MessageRows *rows)
{
    WriteTurn turn(m_db);
    const int emailId = rows->email.id();
    auto forgetNewRows = [rows]() {
        for (Address &address : rows->addresses)
            address.setId(0);
        for (Attachment &attachment : rows->attachments)
            attachment.setId(0);
    };
    if (!m_db.transaction()) {
        logger.error(this) << Q_FUNC_INFO << "cannot begin a transaction;" << m_db.lastError();
        forgetNewRows();
        return false;
    }
    bool written = editEmail(rows->email);
    if (written) {
        // A recipient or file row that cannot be stored loses that row alone.
        for (Address &address : rows->addresses) {
            address.setEmailId(emailId);
            addAddress(&address);
        }
        for (Attachment &attachment : rows->attachments) {
            attachment.setEmailId(emailId);
            addAttachment(&attachment);
        }
        rows->uuid.setEmailId(emailId);
        written = DownloadRecords(this).update(rows->uuid);
        if (!written)
            logger.error(this) << Q_FUNC_INFO << "cannot update the download record" << rows->uuid.uuid();
    }
    if (written && m_db.commit())
        return true;
    if (written)
        logger.error(this) << Q_FUNC_INFO << "commit failed;" << m_db.lastError();
    m_db.rollback();
    forgetNewRows();
    return false;
}
