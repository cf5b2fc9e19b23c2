// The store facade: the windows' store calls, each on the main-thread store
// with the store operation's own name, arguments and result (the ones that
// decide something are in Manager_search.cpp).
#include "Manager.h"

#include "DbManager.h"
#include "DownloadRecords.h"
#include "IncomingMail.h"
#include "MimeManager.h"
#include "StoreCheckSchedule.h"
#include "Utils.h"

#include <QFileInfo>

// ---- One-line forwarders

QList<Profile> Manager::activeProfilesList(bool *ok)
{
    return m_store->activeProfilesList(ok);
}

QList<Profile> Manager::activeNorvaneProfilesList(bool *ok)
{
    return m_store->activeNorvaneProfilesList(ok);
}

QList<Profile> Manager::profilesList(bool *ok)
{
    return m_store->profilesList(ok);
}

Profile Manager::profile(int id, bool *ok)
{
    return callerStore()->profile(id, ok);
}

Profile Manager::profileByEmail(const QString &email, bool *ok)
{
    return m_store->profileByEmail(email, ok);
}

bool Manager::editProfile(const Profile &profile)
{
    return m_store->editProfile(profile);
}

bool Manager::addConnectionSettings(ConnectionSettings *settings)
{
    return m_store->addConnectionSettings(settings);
}

QList<ConnectionSettings> Manager::connectionSettingsList(int profileId, bool *ok)
{
    return m_store->connectionSettingsList(profileId, ok);
}

AccountPassword::Result Manager::storeAccountPassword(
    int profileId, const QList<ConnectionSettings> &rows, const QString &password)
{
    const AccountPassword::Result result = AccountPassword::store(*m_store, profileId, rows, password);
    if (result != AccountPassword::Result::Stored)
        return result;
    // As for any stored credentials: the failure of a changed row is over.
    QSet<int> directions;
    for (const ConnectionSettings &row : rows) {
        if (row.password() != password)
            directions.insert(row.direction());
    }
    clearFailedLogins(profileId, directions);
    return result;
}

bool Manager::editConnectionSettings(const ConnectionSettings &settings)
{
    const int profileId = settings.profileId();
    if (!m_failedLogins.contains(profileId))
        return m_store->editConnectionSettings(settings);
    // A refused login is answered by new credentials for its row, on
    // whichever page they were typed: the row's failure is over.
    bool changed = false;
    bool ok = false;
    for (const ConnectionSettings &stored : m_store->connectionSettingsList(profileId, &ok)) {
        if (stored.id() == settings.id())
            changed = stored.username() != settings.username() || stored.password() != settings.password();
    }
    if (!m_store->editConnectionSettings(settings))
        return false;
    if (ok && changed)
        clearFailedLogins(profileId, { settings.direction() });
    return true;
}

bool Manager::addOtherSettings(OtherSettings *settings)
{
    return m_store->addOtherSettings(settings);
}

OtherSettings Manager::otherSettings(int profileId, bool *ok)
{
    return m_store->otherSettings(profileId, ok);
}

bool Manager::editOtherSettings(const OtherSettings &settings)
{
    return m_store->editOtherSettings(settings);
}

ApplicationSettings Manager::applicationSettings(bool *ok)
{
    return m_store->applicationSettings(ok);
}

bool Manager::editApplicationSettings(const ApplicationSettings &settings)
{
    return m_store->editApplicationSettings(settings);
}

bool Manager::runAllOrNothing(const std::function<bool()> &work)
{
    return m_store->runAllOrNothing(work);
}

bool Manager::addEmail(Email *email)
{
    return m_store->addEmail(email);
}

bool Manager::editEmail(const Email &email)
{
    return callerStore()->editEmail(email);
}

const Email Manager::email(int id, bool *ok)
{
    return callerStore()->email(id, ok);
}

const Email Manager::emailRow(int id, bool *ok)
{
    return callerStore()->emailRow(id, ok);
}

QByteArray Manager::emailKey(int id)
{
    return m_store->emailKey(id);
}

bool Manager::setEmailKey(int id, const QByteArray &key)
{
    return m_store->setEmailKey(id, key);
}

bool Manager::setEmailRemoteContentState(int id, bool isRemoteContentBlocked)
{
    return m_store->setEmailRemoteContentState(id, isRemoteContentBlocked);
}

bool Manager::editEmails(
    const QList<int> &ids, int profileId, int customFolderId, EmailType type, bool isDeleted, bool isSpam)
{
    return m_store->editEmails(ids, profileId, customFolderId, type, isDeleted, isSpam);
}

bool Manager::editEmailsCustomFolder(int profileId, const QList<int> &ids, int customFolderId)
{
    return m_store->editEmailsCustomFolder(profileId, ids, customFolderId);
}

bool Manager::editEmailsFavoriteState(const QList<int> &ids, int profileId, bool isMarked)
{
    return m_store->editEmailsFavoriteState(ids, profileId, isMarked);
}

bool Manager::setEmailsFavoriteState(const QList<int> &ids, bool isMarked)
{
    return m_store->setEmailsFavoriteState(ids, isMarked);
}

bool Manager::setEmailsReadState(const QList<int> &ids, bool isRead)
{
    return callerStore()->setEmailsReadState(ids, isRead);
}

QList<Email> Manager::emailsList(int profileId, EmailType type, bool *ok)
{
    return m_store->emailsList(profileId, type, ok);
}

QList<Email> Manager::emailsListInCustomFolder(int customFolderId, bool *ok)
{
    return m_store->emailsListInCustomFolder(customFolderId, ok);
}

QList<Email> Manager::emailsListWhereSenderAddressLike(int profileId, const QString &text, bool *ok)
{
    return m_store->emailsListWhereSenderAddressLike(profileId, text, ok);
}

QList<Email> Manager::deletedEmailsList(int profileId, bool *ok)
{
    return callerStore()->deletedEmailsList(profileId, ok);
}

QList<Email> Manager::spamEmailsList(int profileId, bool *ok)
{
    return m_store->spamEmailsList(profileId, ok);
}

QList<Email> Manager::emailHeadersList(int profileId, int kind, int typeOrFolderId, bool *ok)
{
    return m_store->emailHeadersList(profileId, kind, typeOrFolderId, ok);
}

bool Manager::setEmailsDeletedStateOfFolderStandart(int profileId, int type, bool isDeleted)
{
    return m_store->setEmailsDeletedStateOfFolderStandart(profileId, type, isDeleted);
}

bool Manager::setEmailsDeletedStateOfFolderCustom(int profileId, int customFolderId, bool isDeleted)
{
    return m_store->setEmailsDeletedStateOfFolderCustom(profileId, customFolderId, isDeleted);
}

bool Manager::setEmailsDeletedStateOfFolderSpam(int profileId, bool isDeleted)
{
    return m_store->setEmailsDeletedStateOfFolderSpam(profileId, isDeleted);
}

bool Manager::setEmailsDeletedStateOfFolderFavorite(int profileId, bool isDeleted)
{
    return m_store->setEmailsDeletedStateOfFolderFavorite(profileId, isDeleted);
}

bool Manager::setEmailsDeletedStateOfFolderImportant(int profileId, bool isDeleted)
{
    return m_store->setEmailsDeletedStateOfFolderImportant(profileId, isDeleted);
}

bool Manager::setEmailsReadStateOfFolderStandart(int profileId, int type, bool isRead)
{
    return m_store->setEmailsReadStateOfFolderStandart(profileId, type, isRead);
}

bool Manager::setEmailsReadStateOfFolderStandartGrouped(int profileId, int type, bool isRead)
{
    return m_store->setEmailsReadStateOfFolderStandartGrouped(profileId, type, isRead);
}

bool Manager::setEmailsReadStateOfFolderCustom(int profileId, int customFolderId, bool isRead)
{
    return m_store->setEmailsReadStateOfFolderCustom(profileId, customFolderId, isRead);
}

bool Manager::setEmailsReadStateOfFolderDeleted(int profileId, bool isRead)
{
    return m_store->setEmailsReadStateOfFolderDeleted(profileId, isRead);
}

bool Manager::setEmailsReadStateOfFolderSpam(int profileId, bool isRead)
{
    return m_store->setEmailsReadStateOfFolderSpam(profileId, isRead);
}

bool Manager::addAddress(Address *address)
{
    return m_store->addAddress(address);
}

QList<Address> Manager::addressesList(int emailId, bool *ok)
{
    return m_store->addressesList(emailId, ok);
}

bool Manager::removeAddressByEmailId(int emailId)
{
    return m_store->removeAddressByEmailId(emailId);
}

bool Manager::addAttachment(Attachment *attachment)
{
    return m_store->addAttachment(attachment);
}

Attachment Manager::attachment(int id, bool *ok)
{
    return m_store->attachment(id, ok);
}

QList<Attachment> Manager::attachmentsList(int emailId, bool *ok)
{
    return callerStore()->attachmentsList(emailId, ok);
}

QList<Attachment> Manager::attachmentsList(int emailId, Attachment::AttachmentType type, bool *ok)
{
    return callerStore()->attachmentsList(emailId, type, ok);
}

Manager::UntoldRefusals Manager::takeUntoldDownloadRefusals(int profileId)
{
    DbManager *store = callerStore();
    DownloadRecords records(store);
    bool ok = false;
    const QList<DownloadRecords::RefusedDownload> untold = records.untoldRefusals(profileId, &ok);
    if (!ok || untold.isEmpty() || !records.markRefusalsTold(untold))
        return UntoldRefusals();
    const QString account = store->profile(profileId).email();
    UntoldRefusals found;
    found.count = untold.size();
    QSet<QString> &told = m_toldRefusals[profileId];
    for (const DownloadRecords::RefusedDownload &refusal : untold) {
        if (told.contains(refusal.uid))
            continue;
        told.insert(refusal.uid);
        found.texts << IncomingMail::refusalText(account, refusal);
    }
    return found;
}

bool Manager::retryRefusedDownloads(int profileId)
{
    return DownloadRecords(callerStore()).forgetRefusals(profileId);
}

QString Manager::keptRawFile(int emailId)
{
    const IncomingMail::KeptRawFile kept = IncomingMail::keptRawFile(callerStore(), emailId);
    return kept.kind == IncomingMail::KeptRawFile::TooLarge ? kept.path : QString();
}

bool Manager::saveRawMessage(int emailId, const QString &target)
{
    const QString raw = keptRawFile(emailId);
    return !raw.isEmpty() && MimeManager::copyRawMessage(raw, target);
}

QString Manager::attachmentFileNameByRelativePath(const QString &relativePath, bool *ok)
{
    return m_store->attachmentFileNameByRelativePath(relativePath, ok);
}

bool Manager::removeAttachmentById(int id)
{
    return m_store->removeAttachmentById(id);
}

bool Manager::addCustomFolder(CustomFolder *folder)
{
    return m_store->addCustomFolder(folder);
}

CustomFolder Manager::customFolder(int id, bool *ok)
{
    return m_store->customFolder(id, ok);
}

CustomFolder Manager::customFolderByName(int profileId, const QString &name, bool *ok)
{
    return m_store->customFolderByName(profileId, name, ok);
}

QList<CustomFolder> Manager::customFoldersList(int profileId, bool *ok)
{
    return m_store->customFoldersList(profileId, ok);
}

bool Manager::editCustomFolder(const CustomFolder &folder)
{
    return m_store->editCustomFolder(folder);
}

bool Manager::removeCustomFolder(int folderId, bool isDeleted)
{
    return m_store->removeCustomFolder(folderId, isDeleted);
}

bool Manager::addSignature(Signature *signature)
{
    return m_store->addSignature(signature);
}

bool Manager::editSignature(const Signature &signature)
{
    return m_store->editSignature(signature);
}

const Signature Manager::signature(int id, bool *ok)
{
    return m_store->signature(id, ok);
}

QList<Signature> Manager::signaturesList(bool *ok)
{
    return m_store->signaturesList(ok);
}

bool Manager::addSignatureImage(SignatureImage *image)
{
    return m_store->addSignatureImage(image);
}

bool Manager::removeSignatureImageById(int id)
{
    return m_store->removeSignatureImageById(id);
}

QList<SignatureImage> Manager::signatureImagesList(int signatureId, bool *ok)
{
    return m_store->signatureImagesList(signatureId, ok);
}

bool Manager::resetSignatureIdReference(int signatureId)
{
    return m_store->resetSignatureIdReference(signatureId);
}

bool Manager::addAddressBook(AddressBook *book)
{
    return m_store->addAddressBook(book);
}

AddressBook Manager::addressBook(int id, bool *ok)
{
    return m_store->addressBook(id, ok);
}

QList<AddressBook> Manager::addressBookList(bool *ok)
{
    return m_store->addressBookList(ok);
}

bool Manager::editAddressBook(const AddressBook &book)
{
    return m_store->editAddressBook(book);
}

bool Manager::removeAddressBook(int id)
{
    return m_store->removeAddressBook(id);
}

bool Manager::addAddressGroup(AddressGroup *group)
{
    return m_store->addAddressGroup(group);
}

AddressGroup Manager::addressGroup(const QString &groupName, bool *ok)
{
    return m_store->addressGroup(groupName, ok);
}

AddressGroup Manager::addressGroup(int id, bool *ok)
{
    return m_store->addressGroup(id, ok);
}

QList<AddressGroup> Manager::addressGroupList(bool *ok)
{
    return m_store->addressGroupList(ok);
}

QList<AddressGroup> Manager::addressGroupsByBookId(int addressBookId, bool *ok)
{
    return m_store->addressGroupsByBookId(addressBookId, ok);
}

bool Manager::editAddressGroup(const AddressGroup &group)
{
    return m_store->editAddressGroup(group);
}

bool Manager::removeAddressGroup(int id)
{
    return m_store->removeAddressGroup(id);
}

bool Manager::addContact(Contact *contact)
{
    return m_store->addContact(contact);
}

bool Manager::addContacts(const QList<Contact> &contacts)
{
    return m_store->addContacts(contacts);
}

Contact Manager::contact(int id, bool *ok)
{
    return m_store->contact(id, ok);
}

Contact Manager::contactByEmailHome(const QString &emailHome, bool *ok)
{
    return m_store->contactByEmailHome(emailHome, ok);
}

QList<Contact> Manager::contactsList(bool *ok)
{
    return m_store->contactsList(ok);
}

QList<Contact> Manager::contactsListByIds(const QList<int> &ids, bool *ok)
{
    return m_store->contactsListByIds(ids, ok);
}

bool Manager::editContact(const Contact &contact)
{
    return m_store->editContact(contact);
}

bool Manager::removeContactsByIds(QList<int> ids)
{
    return m_store->removeContactsByIds(ids);
}

bool Manager::addSpamAddress(SpamAddress *address)
{
    return m_store->addSpamAddress(address);
}

bool Manager::addSpamAddresses(const QStringList &addresses)
{
    return m_store->addSpamAddresses(addresses);
}

bool Manager::removeSpamAddresses(const QStringList &addresses)
{
    return m_store->removeSpamAddresses(addresses);
}

bool Manager::containsSpamAddress(const QString &address)
{
    return m_store->containsSpamAddress(address);
}

QList<SpamAddress> Manager::blackList(bool *ok)
{
    return m_store->blackList(ok);
}

// ---- Under another name

bool Manager::removeSignature(int id)
{
    return m_store->removeSignatureById(id);
}

bool Manager::markSendersAsSpam(const QStringList &addresses)
{
    return m_store->updateSpamByFromAddress(addresses, true);
}

bool Manager::unmarkSendersAsSpam(const QStringList &addresses)
{
    return m_store->updateSpamByFromAddress(addresses, false);
}

bool Manager::isMigrated()
{
    // The first look into the store of a start: a log left beside it for
    // another file is neither read nor copied.
    StoreCheckSchedule(storeFilePath()).setAsideForeignLog();
    return DbManager::isMigrated();
}

bool Manager::isLegacyDatabase()
{
    return DbManager::wasDbVersionBelow18();
}

bool Manager::isDatabaseAbove21()
{
    return DbManager::wasDbVersionAtLeast22();
}
