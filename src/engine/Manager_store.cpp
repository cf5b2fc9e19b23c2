// The store facade: the windows' store calls, each with the store
// operation's own name, arguments and result, on the calling thread's own
// connection (the main thread's store on the main thread; a Qt SQL
// connection may only be used on the thread that made it). The ones that
// decide something are in Manager_search.cpp.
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
    // The store is asked for anew in each call, because the answer depends on the calling thread
    // and a retired store is replaced only in callerStore(). The first such call on a pool thread
    // therefore opens a connection. The ok pointer is handed on untouched.
    return callerStore()->activeProfilesList(ok);
}

QList<Profile> Manager::activeNorvaneProfilesList(bool *ok)
{
    return callerStore()->activeNorvaneProfilesList(ok);
}

QList<Profile> Manager::profilesList(bool *ok)
{
    return callerStore()->profilesList(ok);
}

Profile Manager::profile(int id, bool *ok)
{
    return callerStore()->profile(id, ok);
}

Profile Manager::profileByEmail(const QString &email, bool *ok)
{
    return callerStore()->profileByEmail(email, ok);
}

bool Manager::editProfile(const Profile &profile)
{
    return callerStore()->editProfile(profile);
}

bool Manager::addConnectionSettings(ConnectionSettings *settings)
{
    return callerStore()->addConnectionSettings(settings);
}

QList<ConnectionSettings> Manager::connectionSettingsList(int profileId, bool *ok)
{
    return callerStore()->connectionSettingsList(profileId, ok);
}

// Stores one password for the given rows, then drops the recorded login failures of the directions
// whose password really changed. Any result but Stored is returned at once and leaves those
// failures in place.
AccountPassword::Result Manager::storeAccountPassword(
    int profileId, const QList<ConnectionSettings> &rows, const QString &password)
{
    const AccountPassword::Result result = AccountPassword::store(*callerStore(), profileId, rows, password);
    if (result != AccountPassword::Result::Stored)
        return result;
    // As for any stored credentials: the failure of a changed row is over.
    QSet<int> directions;
    // The rows are const and still hold the passwords the caller passed in, so they serve as the
    // old values. With rows holding "a" and "b" and the new password "b", only the first row's
    // direction is collected. Rows of one direction merge in the set.
    for (const ConnectionSettings &row : rows) {
        if (row.password() != password)
            directions.insert(row.direction());
    }
    clearFailedLogins(profileId, directions);
    return result;
}

// Saves one settings row and, if its user name or password changed, drops the login failure
// recorded for its direction. The return value tells of the save alone: a failed read of the old
// rows does not make it false.
bool Manager::editConnectionSettings(const ConnectionSettings &settings)
{
    const int profileId = settings.profileId();
    // With no failure recorded for the profile there is nothing to clear, so the read for the
    // comparison is spared.
    if (!m_failedLogins.contains(profileId))
        return callerStore()->editConnectionSettings(settings);
    // A refused login is answered by new credentials for its row, on
    // whichever page they were typed: the row's failure is over.
    bool changed = false;
    bool ok = false;
    // Has to come before the edit, which overwrites the old credentials. The rows are matched by
    // id; if none matches, changed stays false and the failure is kept.
    for (const ConnectionSettings &stored : callerStore()->connectionSettingsList(profileId, &ok)) {
        if (stored.id() == settings.id())
            changed = stored.username() != settings.username() || stored.password() != settings.password();
    }
    // A failed save returns before the clearing, since the store did not confirm the new
    // credentials.
    if (!callerStore()->editConnectionSettings(settings))
        return false;
    // Needs both a good read and a real change. A new password under the same user name clears the
    // failure; an edit that leaves both as they were does not, and other directions of the profile
    // are not named here.
    if (ok && changed)
        clearFailedLogins(profileId, { settings.direction() });
    return true;
}

bool Manager::addOtherSettings(OtherSettings *settings)
{
    return callerStore()->addOtherSettings(settings);
}

OtherSettings Manager::otherSettings(int profileId, bool *ok)
{
    return callerStore()->otherSettings(profileId, ok);
}

bool Manager::editOtherSettings(const OtherSettings &settings)
{
    return callerStore()->editOtherSettings(settings);
}

ApplicationSettings Manager::applicationSettings(bool *ok)
{
    return callerStore()->applicationSettings(ok);
}

bool Manager::editApplicationSettings(const ApplicationSettings &settings)
{
    return callerStore()->editApplicationSettings(settings);
}

bool Manager::runAllOrNothing(const std::function<bool()> &work)
{
    // Facade calls that the work makes on this thread get the same store from callerStore(), and
    // so the same connection, unless retireThreadStores() is called in between. Calls made from
    // another thread would go to that thread's own store.
    return callerStore()->runAllOrNothing(work);
}

bool Manager::addEmail(Email *email)
{
    return callerStore()->addEmail(email);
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
    // There is no ok parameter, so the caller has only the returned bytes to go by.
    return callerStore()->emailKey(id);
}

bool Manager::setEmailKey(int id, const QByteArray &key)
{
    return callerStore()->setEmailKey(id, key);
}

bool Manager::setEmailRemoteContentState(int id, bool isRemoteContentBlocked)
{
    return callerStore()->setEmailRemoteContentState(id, isRemoteContentBlocked);
}

bool Manager::editEmails(
    const QList<int> &ids, int profileId, int customFolderId, EmailType type, bool isDeleted, bool isSpam)
{
    return callerStore()->editEmails(ids, profileId, customFolderId, type, isDeleted, isSpam);
}

bool Manager::editEmailsCustomFolder(int profileId, const QList<int> &ids, int customFolderId)
{
    return callerStore()->editEmailsCustomFolder(profileId, ids, customFolderId);
}

bool Manager::editEmailsFavoriteState(const QList<int> &ids, int profileId, bool isMarked)
{
    return callerStore()->editEmailsFavoriteState(ids, profileId, isMarked);
}

bool Manager::setEmailsFavoriteState(const QList<int> &ids, bool isMarked)
{
    return callerStore()->setEmailsFavoriteState(ids, isMarked);
}

bool Manager::setEmailsReadState(const QList<int> &ids, bool isRead)
{
    return callerStore()->setEmailsReadState(ids, isRead);
}

QList<Email> Manager::emailsList(int profileId, EmailType type, bool *ok)
{
    // The overload without search text, order or page; the one with them is the search switch. The
    // EmailType argument keeps the two apart from folder ids.
    return callerStore()->emailsList(profileId, type, ok);
}

QList<Email> Manager::emailsListInCustomFolder(int customFolderId, bool *ok)
{
    return callerStore()->emailsListInCustomFolder(customFolderId, ok);
}

QList<Email> Manager::emailsListWhereSenderAddressLike(int profileId, const QString &text, bool *ok)
{
    return callerStore()->emailsListWhereSenderAddressLike(profileId, text, ok);
}

QList<Email> Manager::deletedEmailsList(int profileId, bool *ok)
{
    // Likewise the whole list, without the search switch or paging of the longer overload.
    return callerStore()->deletedEmailsList(profileId, ok);
}

QList<Email> Manager::spamEmailsList(int profileId, bool *ok)
{
    return callerStore()->spamEmailsList(profileId, ok);
}

QList<Email> Manager::emailHeadersList(int profileId, int kind, int typeOrFolderId, bool *ok)
{
    return callerStore()->emailHeadersList(profileId, kind, typeOrFolderId, ok);
}

bool Manager::setEmailsDeletedStateOfFolderStandart(int profileId, int type, bool isDeleted)
{
    return callerStore()->setEmailsDeletedStateOfFolderStandart(profileId, type, isDeleted);
}

bool Manager::setEmailsDeletedStateOfFolderCustom(int profileId, int customFolderId, bool isDeleted)
{
    return callerStore()->setEmailsDeletedStateOfFolderCustom(profileId, customFolderId, isDeleted);
}

bool Manager::setEmailsDeletedStateOfFolderSpam(int profileId, bool isDeleted)
{
    return callerStore()->setEmailsDeletedStateOfFolderSpam(profileId, isDeleted);
}

bool Manager::setEmailsDeletedStateOfFolderFavorite(int profileId, bool isDeleted)
{
    return callerStore()->setEmailsDeletedStateOfFolderFavorite(profileId, isDeleted);
}

bool Manager::setEmailsDeletedStateOfFolderImportant(int profileId, bool isDeleted)
{
    return callerStore()->setEmailsDeletedStateOfFolderImportant(profileId, isDeleted);
}

bool Manager::setEmailsReadStateOfFolderStandart(int profileId, int type, bool isRead)
{
    return callerStore()->setEmailsReadStateOfFolderStandart(profileId, type, isRead);
}

bool Manager::setEmailsReadStateOfFolderStandartGrouped(int profileId, int type, bool isRead)
{
    // A single store call, unlike the grouped deletion, which runs the plain change first and then
    // the grouped one.
    return callerStore()->setEmailsReadStateOfFolderStandartGrouped(profileId, type, isRead);
}

bool Manager::setEmailsReadStateOfFolderCustom(int profileId, int customFolderId, bool isRead)
{
    return callerStore()->setEmailsReadStateOfFolderCustom(profileId, customFolderId, isRead);
}

bool Manager::setEmailsReadStateOfFolderDeleted(int profileId, bool isRead)
{
    return callerStore()->setEmailsReadStateOfFolderDeleted(profileId, isRead);
}

bool Manager::setEmailsReadStateOfFolderSpam(int profileId, bool isRead)
{
    return callerStore()->setEmailsReadStateOfFolderSpam(profileId, isRead);
}

bool Manager::addAddress(Address *address)
{
    return callerStore()->addAddress(address);
}

QList<Address> Manager::addressesList(int emailId, bool *ok)
{
    return callerStore()->addressesList(emailId, ok);
}

bool Manager::removeAddressByEmailId(int emailId)
{
    return callerStore()->removeAddressByEmailId(emailId);
}

bool Manager::addAttachment(Attachment *attachment)
{
    return callerStore()->addAttachment(attachment);
}

Attachment Manager::attachment(int id, bool *ok)
{
    return callerStore()->attachment(id, ok);
}

QList<Attachment> Manager::attachmentsList(int emailId, bool *ok)
{
    return callerStore()->attachmentsList(emailId, ok);
}

QList<Attachment> Manager::attachmentsList(int emailId, Attachment::AttachmentType type, bool *ok)
{
    // Narrows the list to one attachment type; the overload above takes no type and passes none
    // on.
    return callerStore()->attachmentsList(emailId, type, ok);
}

// Hands over the refused downloads of a profile that have not been told yet and marks them as
// told, so it is a read that changes the records. The result carries a count and the texts to
// show; it is default-constructed when there is nothing to tell or a step fails.
Manager::UntoldRefusals Manager::takeUntoldDownloadRefusals(int profileId)
{
    // One store serves the whole operation, so the reading, the marking and the profile lookup
    // share a connection.
    DbManager *store = callerStore();
    DownloadRecords records(store);
    bool ok = false;
    const QList<DownloadRecords::RefusedDownload> untold = records.untoldRefusals(profileId, &ok);
    // The order of the tests matters: marking is tried only after a good read that found
    // something. If marking fails, nothing is handed out, so no refusal is announced while the
    // records still hold it as untold.
    if (!ok || untold.isEmpty() || !records.markRefusalsTold(untold))
        return UntoldRefusals();
    // Looked up only now, as the address is needed just for the texts.
    const QString account = store->profile(profileId).email();
    UntoldRefusals found;
    // Counts every refusal found, including those skipped below, so it can exceed the number of
    // texts. With three untold refusals of which one uid was told before, count is 3 and texts
    // holds two.
    found.count = untold.size();
    // The uids already put into words by this manager, kept by profile; the first use creates an
    // empty set. This memory is apart from the marks in the records: a uid that turns up as untold
    // again is counted but gets no second text.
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
    // Changes the records only. The uids in m_toldRefusals stay, so a message refused again after
    // this is counted by takeUntoldDownloadRefusals() without a new text.
    return DownloadRecords(callerStore()).forgetRefusals(profileId);
}

// Gives the path of an email's kept raw file if its kind is TooLarge, and an empty string for any
// other kind. Callers test for the empty string, as saveRawMessage() does.
QString Manager::keptRawFile(int emailId)
{
    const IncomingMail::KeptRawFile kept = IncomingMail::keptRawFile(callerStore(), emailId);
    return kept.kind == IncomingMail::KeptRawFile::TooLarge ? kept.path : QString();
}

bool Manager::saveRawMessage(int emailId, const QString &target)
{
    const QString raw = keptRawFile(emailId);
    // The copy is tried only if there is a path, so without a kept file the target is not touched.
    // False stands for both cases, no such file and a failed copy; a caller who must tell them
    // apart can ask keptRawFile() first.
    return !raw.isEmpty() && MimeManager::copyRawMessage(raw, target);
}

QString Manager::attachmentFileNameByRelativePath(const QString &relativePath, bool *ok)
{
    return callerStore()->attachmentFileNameByRelativePath(relativePath, ok);
}

bool Manager::removeAttachmentById(int id)
{
    return callerStore()->removeAttachmentById(id);
}

bool Manager::addCustomFolder(CustomFolder *folder)
{
    return callerStore()->addCustomFolder(folder);
}

CustomFolder Manager::customFolder(int id, bool *ok)
{
    return callerStore()->customFolder(id, ok);
}

CustomFolder Manager::customFolderByName(int profileId, const QString &name, bool *ok)
{
    return callerStore()->customFolderByName(profileId, name, ok);
}

QList<CustomFolder> Manager::customFoldersList(int profileId, bool *ok)
{
    return callerStore()->customFoldersList(profileId, ok);
}

bool Manager::editCustomFolder(const CustomFolder &folder)
{
    return callerStore()->editCustomFolder(folder);
}

bool Manager::removeCustomFolder(int folderId, bool isDeleted)
{
    return callerStore()->removeCustomFolder(folderId, isDeleted);
}

bool Manager::addSignature(Signature *signature)
{
    return callerStore()->addSignature(signature);
}

bool Manager::editSignature(const Signature &signature)
{
    return callerStore()->editSignature(signature);
}

const Signature Manager::signature(int id, bool *ok)
{
    return callerStore()->signature(id, ok);
}

QList<Signature> Manager::signaturesList(bool *ok)
{
    return callerStore()->signaturesList(ok);
}

bool Manager::addSignatureImage(SignatureImage *image)
{
    return callerStore()->addSignatureImage(image);
}

bool Manager::removeSignatureImageById(int id)
{
    return callerStore()->removeSignatureImageById(id);
}

QList<SignatureImage> Manager::signatureImagesList(int signatureId, bool *ok)
{
    return callerStore()->signatureImagesList(signatureId, ok);
}

bool Manager::resetSignatureIdReference(int signatureId)
{
    // A store call of its own: removeSignature() in this facade does not make it.
    return callerStore()->resetSignatureIdReference(signatureId);
}

bool Manager::addAddressBook(AddressBook *book)
{
    return callerStore()->addAddressBook(book);
}

AddressBook Manager::addressBook(int id, bool *ok)
{
    return callerStore()->addressBook(id, ok);
}

QList<AddressBook> Manager::addressBookList(bool *ok)
{
    return callerStore()->addressBookList(ok);
}

bool Manager::editAddressBook(const AddressBook &book)
{
    return callerStore()->editAddressBook(book);
}

bool Manager::removeAddressBook(int id)
{
    return callerStore()->removeAddressBook(id);
}

bool Manager::addAddressGroup(AddressGroup *group)
{
    return callerStore()->addAddressGroup(group);
}

AddressGroup Manager::addressGroup(const QString &groupName, bool *ok)
{
    // Looks up by name, the overload below by id: the text "7" asks for a group named 7, the
    // number 7 for the group with that id.
    return callerStore()->addressGroup(groupName, ok);
}

AddressGroup Manager::addressGroup(int id, bool *ok)
{
    return callerStore()->addressGroup(id, ok);
}

QList<AddressGroup> Manager::addressGroupList(bool *ok)
{
    return callerStore()->addressGroupList(ok);
}

QList<AddressGroup> Manager::addressGroupsByBookId(int addressBookId, bool *ok)
{
    return callerStore()->addressGroupsByBookId(addressBookId, ok);
}

bool Manager::editAddressGroup(const AddressGroup &group)
{
    return callerStore()->editAddressGroup(group);
}

bool Manager::removeAddressGroup(int id)
{
    return callerStore()->removeAddressGroup(id);
}

bool Manager::addContact(Contact *contact)
{
    return callerStore()->addContact(contact);
}

bool Manager::addContacts(const QList<Contact> &contacts)
{
    // The whole list goes down in one store call, and one bool answers for it, so a failure does
    // not say which contact it was.
    return callerStore()->addContacts(contacts);
}

Contact Manager::contact(int id, bool *ok)
{
    return callerStore()->contact(id, ok);
}

Contact Manager::contactByEmailHome(const QString &emailHome, bool *ok)
{
    return callerStore()->contactByEmailHome(emailHome, ok);
}

QList<Contact> Manager::contactsList(bool *ok)
{
    // Takes no address book, search text or order; the overload with those is the one that
    // switches to the search.
    return callerStore()->contactsList(ok);
}

QList<Contact> Manager::contactsListByIds(const QList<int> &ids, bool *ok)
{
    return callerStore()->contactsListByIds(ids, ok);
}

bool Manager::editContact(const Contact &contact)
{
    return callerStore()->editContact(contact);
}

bool Manager::removeContactsByIds(QList<int> ids)
{
    // The ids arrive by value, so the caller's own list is not affected by this call.
    return callerStore()->removeContactsByIds(ids);
}

bool Manager::addSpamAddress(SpamAddress *address)
{
    return callerStore()->addSpamAddress(address);
}

bool Manager::addSpamAddresses(const QStringList &addresses)
{
    // As with addContacts(), a single result covers the whole list.
    return callerStore()->addSpamAddresses(addresses);
}

bool Manager::removeSpamAddresses(const QStringList &addresses)
{
    return callerStore()->removeSpamAddresses(addresses);
}

bool Manager::containsSpamAddress(const QString &address)
{
    // Without an ok parameter, a caller cannot see from the result whether the lookup itself went
    // wrong.
    return callerStore()->containsSpamAddress(address);
}

QList<SpamAddress> Manager::blackList(bool *ok)
{
    return callerStore()->blackList(ok);
}

// ---- Under another name

bool Manager::removeSignature(int id)
{
    // The store's name for this says that the removal goes by id.
    return callerStore()->removeSignatureById(id);
}

bool Manager::markSendersAsSpam(const QStringList &addresses)
{
    // Marking and unmarking share one store operation and differ only in the flag: true here,
    // false in unmarkSendersAsSpam(). A change to that operation affects both.
    return callerStore()->updateSpamByFromAddress(addresses, true);
}

bool Manager::unmarkSendersAsSpam(const QStringList &addresses)
{
    return callerStore()->updateSpamByFromAddress(addresses, false);
}

bool Manager::isMigrated()
{
    // The first look into the store of a start: a log left beside it for
    // another file is neither read nor copied.
    StoreCheckSchedule(storeFilePath()).setAsideForeignLog();
    // Static, like the two version questions below, so callerStore() is not involved and no thread
    // store is opened by the facade for it. It has to stay after the log has been set aside,
    // because this is where the store is first looked at.
    return DbManager::isMigrated();
}

bool Manager::isLegacyDatabase()
{
    // Asks the class and not a store object, so it can be called without going through
    // callerStore().
    return DbManager::wasDbVersionBelow18();
}

bool Manager::isDatabaseAbove21()
{
    // For whole version numbers, above 21 and at least 22 are the same test: 21 gives false and 22
    // gives true.
    return DbManager::wasDbVersionAtLeast22();
}
