// The store facade's operations that decide something: the search switch,
// the grouped deletion, the unread counts and the recipient-key row.
#include "Manager.h"

#include "DbManager.h"
#include "PublicKey.h"

// ---- Decisions of their own

bool Manager::setEmailsDeletedStateOfFolderStandartGrouped(int profileId, int type, bool isDeleted)
{
    return m_store->setEmailsDeletedStateOfFolderStandart(profileId, type, isDeleted)
        && m_store->setEmailsDeletedStateOfFolderStandartGrouped(profileId, type, isDeleted);
}

int Manager::unreadEmailsCount(int profileId, int typeOrFolderId, bool *ok, bool isDeleted, bool isSpam, bool standard)
{
    if (!standard)
        return m_store->unreadEmailsCount(profileId, typeOrFolderId, ok);
    if (isDeleted)
        return m_store->unreadDeletedEmailsCount(profileId, ok);
    if (isSpam)
        return m_store->unreadSpamEmailsCount(profileId, ok);
    return m_store->unreadEmailsCount(profileId, static_cast<EmailType>(typeOrFolderId), ok);
}

int Manager::unreadEmailsCountGrouped(int profileId, int typeOrFolderId, bool *ok, bool standard)
{
    if (standard)
        return m_store->unreadEmailsCountGrouped(profileId, static_cast<EmailType>(typeOrFolderId), ok);
    return m_store->unreadEmailsCountGrouped(profileId, typeOrFolderId, ok);
}

bool Manager::addPublicKey(const QByteArray &key, int emailId)
{
    PublicKey publicKey;
    publicKey.setEmailId(emailId);
    publicKey.setKeyPem(key);
    return m_store->addPublicKey(&publicKey);
}

// ---- Search switch: a search text selects the (ungrouped) search

QList<Contact> Manager::contactsList(int addressBookId, const QString &text, int column, Qt::SortOrder order, bool *ok)
{
    if (!text.isEmpty())
        return m_store->searchContactsList(addressBookId, text, column, order, ok);
    return m_store->contactsList(addressBookId, column, order, ok);
}

QList<Email> Manager::emailsList(int profileId, int typeOrFolderId, const QString &searchText, int column,
    Qt::SortOrder order, int page, bool *ok, bool standard)
{
    if (!searchText.isEmpty())
        return m_store->searchEmails(profileId, typeOrFolderId, searchText, column, order, page, ok, standard);
    return m_store->emailsList(profileId, typeOrFolderId, column, order, page, ok, standard);
}

QList<Email> Manager::emailsListGrouped(int profileId, int typeOrFolderId, const QString &searchText, int column,
    Qt::SortOrder order, int page, bool *ok, bool standard)
{
    if (!searchText.isEmpty())
        return m_store->searchEmails(profileId, typeOrFolderId, searchText, column, order, page, ok, standard);
    return m_store->emailsListGrouped(profileId, typeOrFolderId, column, order, page, ok, standard);
}

int Manager::emailsCount(int profileId, int typeOrFolderId, const QString &searchText, bool *ok, bool standard)
{
    if (!searchText.isEmpty())
        return m_store->searchEmailsCount(profileId, typeOrFolderId, searchText, ok, standard);
    return m_store->emailsCount(profileId, typeOrFolderId, ok, standard);
}

int Manager::emailsCountGrouped(int profileId, int typeOrFolderId, const QString &searchText, bool *ok, bool standard)
{
    if (!searchText.isEmpty())
        return m_store->searchEmailsCount(profileId, typeOrFolderId, searchText, ok, standard);
    return m_store->emailsCountGrouped(profileId, typeOrFolderId, ok, standard);
}

QList<Email> Manager::deletedEmailsList(
    int profileId, const QString &searchText, int column, Qt::SortOrder order, int page, bool *ok)
{
    if (!searchText.isEmpty())
        return m_store->searchDeletedEmails(profileId, searchText, column, order, page, ok);
    return m_store->deletedEmailsList(profileId, column, order, page, ok);
}

QList<Email> Manager::deletedEmailsListGrouped(
    int profileId, const QString &searchText, int column, Qt::SortOrder order, int page, bool *ok)
{
    if (!searchText.isEmpty())
        return m_store->searchDeletedEmails(profileId, searchText, column, order, page, ok);
    return m_store->deletedEmailsListGrouped(profileId, column, order, page, ok);
}

int Manager::deletedEmailsCount(int profileId, const QString &searchText, bool *ok)
{
    if (!searchText.isEmpty())
        return m_store->searchDeletedEmailsCount(profileId, searchText, ok);
    return m_store->deletedEmailsCount(profileId, ok);
}

int Manager::deletedEmailsCountGrouped(int profileId, const QString &searchText, bool *ok)
{
    if (!searchText.isEmpty())
        return m_store->searchDeletedEmailsCount(profileId, searchText, ok);
    return m_store->deletedEmailsCountGrouped(profileId, ok);
}

QList<Email> Manager::favoriteEmailsList(
    int profileId, const QString &searchText, int column, Qt::SortOrder order, int page, bool *ok)
{
    if (!searchText.isEmpty())
        return m_store->searchFavoriteEmails(profileId, searchText, column, order, page, ok);
    return m_store->favoriteEmailsList(profileId, column, order, page, ok);
}

int Manager::favoriteEmailsCount(int profileId, const QString &searchText, bool *ok)
{
    if (!searchText.isEmpty())
        return m_store->searchFavoriteEmailsCount(profileId, searchText, ok);
    return m_store->favoriteEmailsCount(profileId, ok);
}

QList<Email> Manager::importantEmailsList(
    int profileId, const QString &searchText, int column, Qt::SortOrder order, int page, bool *ok)
{
    if (!searchText.isEmpty())
        return m_store->searchImportantEmails(profileId, searchText, column, order, page, ok);
    return m_store->importantEmailsList(profileId, column, order, page, ok);
}

int Manager::importantEmailsCount(int profileId, const QString &searchText, bool *ok)
{
    if (!searchText.isEmpty())
        return m_store->searchImportantEmailsCount(profileId, searchText, ok);
    return m_store->importantEmailsCount(profileId, ok);
}

QList<Email> Manager::spamEmailsList(
    int profileId, const QString &searchText, int column, Qt::SortOrder order, int page, bool *ok)
{
    if (!searchText.isEmpty())
        return m_store->searchSpamEmails(profileId, searchText, column, order, page, ok);
    return m_store->spamEmailsList(profileId, column, order, page, ok);
}

QList<Email> Manager::spamEmailsListGrouped(
    int profileId, const QString &searchText, int column, Qt::SortOrder order, int page, bool *ok)
{
    if (!searchText.isEmpty())
        return m_store->searchSpamEmails(profileId, searchText, column, order, page, ok);
    return m_store->spamEmailsListGrouped(profileId, column, order, page, ok);
}

int Manager::spamEmailsCount(int profileId, const QString &searchText, bool *ok)
{
    if (!searchText.isEmpty())
        return m_store->searchSpamEmailsCount(profileId, searchText, ok);
    return m_store->spamEmailsCount(profileId, ok);
}

int Manager::spamEmailsCountGrouped(int profileId, const QString &searchText, bool *ok)
{
    if (!searchText.isEmpty())
        return m_store->searchSpamEmailsCount(profileId, searchText, ok);
    return m_store->spamEmailsCountGrouped(profileId, ok);
}
