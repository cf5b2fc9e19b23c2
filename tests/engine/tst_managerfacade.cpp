/*
 * Compares Manager with DbManager twice over: at compile time by matching the types of their
 * member functions, and at run time by calling both on one store and comparing the answers as
 * text. initTestCase() fills that store once and starts the engine on it, and the tests then share
 * both. A change made by one test is therefore seen by those declared after it. The fixture is
 * built so that a wrong choice of store operation gives a visibly different answer, and adding or
 * changing a message can upset that for several tests.
 */
#include "EngineTestSupport.h"
#include "GuiThreadStatements.h"
#include "LogCapture.h"
#include "Manager.h"

#include <QSignalSpy>
#include <QtConcurrent>
#include <QtTest>

#include <functional>
#include <memory>

// The store facade: every forwarder has its store operation's signature, the
// search switch picks the folder or the (never grouped) search, the grouped
// deletion stops after a failed first update, and the unread counts pick the
// folder the flags name.

namespace {

// Compiles only when the manager's operation has exactly the store
// operation's arguments and result. F is deduced from whichever side is not
// overloaded, or given where both are.
template <typename F> constexpr bool forwards(F Manager::*, F DbManager::*)
{
    // The value hardly matters: the check is whether F can be one type for both arguments. A
    // different result, parameter or const leaves no matching call, so the build stops there and
    // not at a false assertion.
    return true;
}

// Neither side is overloaded in these lines, so F needs no spelling out. If an overload is added
// to both sides, the line stops compiling until F is given. Default arguments are not part of the
// type and are not compared.
static_assert(forwards(&Manager::activeProfilesList, &DbManager::activeProfilesList));
static_assert(forwards(&Manager::activeNorvaneProfilesList, &DbManager::activeNorvaneProfilesList));
static_assert(forwards(&Manager::addAddress, &DbManager::addAddress));
static_assert(forwards(&Manager::addAddressBook, &DbManager::addAddressBook));
static_assert(forwards(&Manager::addAddressGroup, &DbManager::addAddressGroup));
static_assert(forwards(&Manager::addAttachment, &DbManager::addAttachment));
static_assert(forwards(&Manager::addConnectionSettings, &DbManager::addConnectionSettings));
static_assert(forwards(&Manager::addContact, &DbManager::addContact));
static_assert(forwards(&Manager::addContacts, &DbManager::addContacts));
static_assert(forwards(&Manager::addCustomFolder, &DbManager::addCustomFolder));
static_assert(forwards(&Manager::addEmail, &DbManager::addEmail));
static_assert(forwards(&Manager::addOtherSettings, &DbManager::addOtherSettings));
static_assert(forwards(&Manager::addSignature, &DbManager::addSignature));
static_assert(forwards(&Manager::addSignatureImage, &DbManager::addSignatureImage));
static_assert(forwards(&Manager::addSpamAddresses, &DbManager::addSpamAddresses));
static_assert(forwards(&Manager::addSpamAddress, &DbManager::addSpamAddress));
static_assert(forwards(&Manager::addressBook, &DbManager::addressBook));
static_assert(forwards(&Manager::addressBookList, &DbManager::addressBookList));
// Overloaded by name and by id on both sides, so each form is named and checked separately.
static_assert(forwards<AddressGroup(const QString &, bool *)>(&Manager::addressGroup, &DbManager::addressGroup));
static_assert(forwards<AddressGroup(int, bool *)>(&Manager::addressGroup, &DbManager::addressGroup));
static_assert(forwards(&Manager::addressGroupList, &DbManager::addressGroupList));
static_assert(forwards(&Manager::addressGroupsByBookId, &DbManager::addressGroupsByBookId));
static_assert(forwards(&Manager::addressesList, &DbManager::addressesList));
static_assert(forwards(&Manager::applicationSettings, &DbManager::applicationSettings));
static_assert(forwards(&Manager::attachment, &DbManager::attachment));
static_assert(forwards(&Manager::attachmentFileNameByRelativePath, &DbManager::attachmentFileNameByRelativePath));
static_assert(forwards<QList<Attachment>(int, bool *)>(&Manager::attachmentsList, &DbManager::attachmentsList));
static_assert(forwards<QList<Attachment>(int, Attachment::AttachmentType, bool *)>(
    &Manager::attachmentsList, &DbManager::attachmentsList));
static_assert(forwards(&Manager::blackList, &DbManager::blackList));
static_assert(forwards(&Manager::connectionSettingsList, &DbManager::connectionSettingsList));
static_assert(forwards(&Manager::contactByEmailHome, &DbManager::contactByEmailHome));
static_assert(forwards(&Manager::contact, &DbManager::contact));
// Names the form that takes only the ok flag. The form with a book, a text and a sort order
// belongs to the search switch and is checked further down.
static_assert(forwards<QList<Contact>(bool *)>(&Manager::contactsList, &DbManager::contactsList));
static_assert(forwards(&Manager::contactsListByIds, &DbManager::contactsListByIds));
static_assert(forwards(&Manager::containsSpamAddress, &DbManager::containsSpamAddress));
static_assert(forwards(&Manager::customFolder, &DbManager::customFolder));
static_assert(forwards(&Manager::customFolderByName, &DbManager::customFolderByName));
static_assert(forwards(&Manager::customFoldersList, &DbManager::customFoldersList));
static_assert(forwards<QList<Email>(int, bool *)>(&Manager::deletedEmailsList, &DbManager::deletedEmailsList));
static_assert(forwards(&Manager::editAddressBook, &DbManager::editAddressBook));
static_assert(forwards(&Manager::editAddressGroup, &DbManager::editAddressGroup));
static_assert(forwards(&Manager::editApplicationSettings, &DbManager::editApplicationSettings));
static_assert(forwards(&Manager::editConnectionSettings, &DbManager::editConnectionSettings));
static_assert(forwards(&Manager::editContact, &DbManager::editContact));
static_assert(forwards(&Manager::editCustomFolder, &DbManager::editCustomFolder));
static_assert(forwards(&Manager::editEmail, &DbManager::editEmail));
static_assert(forwards(&Manager::editEmails, &DbManager::editEmails));
static_assert(forwards(&Manager::editEmailsCustomFolder, &DbManager::editEmailsCustomFolder));
static_assert(forwards(&Manager::editEmailsFavoriteState, &DbManager::editEmailsFavoriteState));
static_assert(forwards(&Manager::editOtherSettings, &DbManager::editOtherSettings));
static_assert(forwards(&Manager::editProfile, &DbManager::editProfile));
static_assert(forwards(&Manager::editSignature, &DbManager::editSignature));
static_assert(forwards(&Manager::email, &DbManager::email));
static_assert(forwards(&Manager::emailKey, &DbManager::emailKey));
// Picks the unsorted form without a text; the paged one is matched with searchEmails below.
static_assert(forwards<QList<Email>(int, EmailType, bool *)>(&Manager::emailsList, &DbManager::emailsList));
static_assert(forwards(&Manager::emailsListInCustomFolder, &DbManager::emailsListInCustomFolder));
static_assert(forwards(&Manager::emailsListWhereSenderAddressLike, &DbManager::emailsListWhereSenderAddressLike));
static_assert(forwards(&Manager::otherSettings, &DbManager::otherSettings));
static_assert(forwards(&Manager::profile, &DbManager::profile));
static_assert(forwards(&Manager::profileByEmail, &DbManager::profileByEmail));
static_assert(forwards(&Manager::profilesList, &DbManager::profilesList));
static_assert(forwards(&Manager::removeAddressBook, &DbManager::removeAddressBook));
static_assert(forwards(&Manager::removeAddressByEmailId, &DbManager::removeAddressByEmailId));
static_assert(forwards(&Manager::removeAddressGroup, &DbManager::removeAddressGroup));
static_assert(forwards(&Manager::removeAttachmentById, &DbManager::removeAttachmentById));
static_assert(forwards(&Manager::removeContactsByIds, &DbManager::removeContactsByIds));
static_assert(forwards(&Manager::removeCustomFolder, &DbManager::removeCustomFolder));
static_assert(forwards(&Manager::removeSpamAddresses, &DbManager::removeSpamAddresses));
static_assert(forwards(&Manager::removeSignatureImageById, &DbManager::removeSignatureImageById));
static_assert(forwards(&Manager::resetSignatureIdReference, &DbManager::resetSignatureIdReference));
static_assert(forwards(&Manager::setEmailKey, &DbManager::setEmailKey));
static_assert(forwards(&Manager::setEmailRemoteContentState, &DbManager::setEmailRemoteContentState));
static_assert(forwards(&Manager::setEmailsDeletedStateOfFolderCustom, &DbManager::setEmailsDeletedStateOfFolderCustom));
static_assert(
    forwards(&Manager::setEmailsDeletedStateOfFolderFavorite, &DbManager::setEmailsDeletedStateOfFolderFavorite));
static_assert(
    forwards(&Manager::setEmailsDeletedStateOfFolderImportant, &DbManager::setEmailsDeletedStateOfFolderImportant));
static_assert(forwards(&Manager::setEmailsDeletedStateOfFolderSpam, &DbManager::setEmailsDeletedStateOfFolderSpam));
static_assert(
    forwards(&Manager::setEmailsDeletedStateOfFolderStandart, &DbManager::setEmailsDeletedStateOfFolderStandart));
static_assert(forwards(&Manager::setEmailsFavoriteState, &DbManager::setEmailsFavoriteState));
static_assert(forwards(&Manager::setEmailsReadState, &DbManager::setEmailsReadState));
static_assert(forwards(&Manager::setEmailsReadStateOfFolderCustom, &DbManager::setEmailsReadStateOfFolderCustom));
static_assert(forwards(&Manager::setEmailsReadStateOfFolderDeleted, &DbManager::setEmailsReadStateOfFolderDeleted));
static_assert(forwards(&Manager::setEmailsReadStateOfFolderSpam, &DbManager::setEmailsReadStateOfFolderSpam));
static_assert(forwards(&Manager::setEmailsReadStateOfFolderStandart, &DbManager::setEmailsReadStateOfFolderStandart));
static_assert(forwards(
    &Manager::setEmailsReadStateOfFolderStandartGrouped, &DbManager::setEmailsReadStateOfFolderStandartGrouped));
static_assert(forwards(&Manager::signature, &DbManager::signature));
static_assert(forwards(&Manager::signatureImagesList, &DbManager::signatureImagesList));
static_assert(forwards(&Manager::signaturesList, &DbManager::signaturesList));
static_assert(forwards<QList<Email>(int, bool *)>(&Manager::spamEmailsList, &DbManager::spamEmailsList));
// Under another name.
static_assert(forwards(&Manager::removeSignature, &DbManager::removeSignatureById));
// Only the arguments and the result are the same here. The manager's version runs the plain folder
// update first and goes on to the grouped one if that worked, which groupedDeletion() tests.
static_assert(forwards(
    &Manager::setEmailsDeletedStateOfFolderStandartGrouped, &DbManager::setEmailsDeletedStateOfFolderStandartGrouped));
// The search switch takes the search operation's arguments.
static_assert(forwards<QList<Contact>(int, const QString &, int, Qt::SortOrder, bool *)>(
    &Manager::contactsList, &DbManager::searchContactsList));
static_assert(forwards<QList<Email>(int, int, const QString &, int, Qt::SortOrder, int, bool *, bool)>(
    &Manager::emailsList, &DbManager::searchEmails));
// The grouped call is matched with the same searchEmails as the plain one, because a search gives
// ungrouped results whichever of the two was asked. The counts and the Trash and Spam pairs below
// follow the same pattern.
static_assert(forwards(&Manager::emailsListGrouped, &DbManager::searchEmails));
static_assert(forwards(&Manager::emailsCount, &DbManager::searchEmailsCount));
static_assert(forwards(&Manager::emailsCountGrouped, &DbManager::searchEmailsCount));
static_assert(forwards<QList<Email>(int, const QString &, int, Qt::SortOrder, int, bool *)>(
    &Manager::deletedEmailsList, &DbManager::searchDeletedEmails));
static_assert(forwards(&Manager::deletedEmailsListGrouped, &DbManager::searchDeletedEmails));
static_assert(forwards(&Manager::deletedEmailsCount, &DbManager::searchDeletedEmailsCount));
static_assert(forwards(&Manager::deletedEmailsCountGrouped, &DbManager::searchDeletedEmailsCount));
// Favourites and important messages have no grouped form in the switch, so each has just a list
// and a count.
static_assert(forwards(&Manager::favoriteEmailsList, &DbManager::searchFavoriteEmails));
static_assert(forwards(&Manager::favoriteEmailsCount, &DbManager::searchFavoriteEmailsCount));
static_assert(forwards(&Manager::importantEmailsList, &DbManager::searchImportantEmails));
static_assert(forwards(&Manager::importantEmailsCount, &DbManager::searchImportantEmailsCount));
static_assert(forwards<QList<Email>(int, const QString &, int, Qt::SortOrder, int, bool *)>(
    &Manager::spamEmailsList, &DbManager::searchSpamEmails));
static_assert(forwards(&Manager::spamEmailsListGrouped, &DbManager::searchSpamEmails));
static_assert(forwards(&Manager::spamEmailsCount, &DbManager::searchSpamEmailsCount));
static_assert(forwards(&Manager::spamEmailsCountGrouped, &DbManager::searchSpamEmailsCount));

// Part of one subject each in the Inbox, the Trash and Spam, and of one contact's name, so a
// search leaves out something that the plain listing shows.
const QString kNeedle = QStringLiteral("needle");

// Each takes the call's result and its ok flag, read after the call (the
// flag is a reference) and reset for the next one.
QString outcome(bool &ok)
{
    // A failure becomes part of the text, which lets searchSwitch() find it by looking for the
    // word "failed" in any kind of result.
    const bool was = ok;
    ok = false;
    return was ? QString() : QStringLiteral(" (failed)");
}

// The order in which a call's arguments are evaluated is not fixed, so a flag passed by value
// could be copied before the query in the first argument has set it. Keep the reference. Subjects
// are joined in the order received, so a different sorting shows up as a different text.
QString ids(const QList<Email> &emails, bool &ok)
{
    QStringList out;
    for (const Email &email : emails)
        out << email.subject();
    return out.join(' ') + outcome(ok);
}

// First names are enough to tell the contacts apart: the fixture has Ann, needleman and Zed.
QString contacts(const QList<Contact> &list, bool &ok)
{
    QStringList out;
    for (const Contact &contact : list)
        out << contact.firstName();
    return out.join(' ') + outcome(ok);
}

// A failed count of 0 reads "0 (failed)", so it cannot be mistaken for an empty folder.
QString count(int n, bool &ok)
{
    return QString::number(n) + outcome(ok);
}

// One search-switch operation: through the manager with a text, and the two
// store operations it may pick.
struct SwitchCase
{
    const char *name;
    // Gets the text from the test; an empty one has to lead to plain and kNeedle to search. The
    // account and the book are both passed so that contact and message operations fit one type.
    std::function<QString(Manager *, int account, int book, const QString &text)> manager;
    std::function<QString(DbManager *, int account, int book)> plain;
    std::function<QString(DbManager *, int account, int book)> search;
};

const Qt::SortOrder kDown = Qt::DescendingOrder;
// Given alike to the manager and to the store in each message list, so a difference in order
// cannot come from the arguments.
const int kDate = 7;

// Read by the helpers above after the call has set it.
bool ok = false;

// The lambdas use the parameters and names of this namespace but no local of this function, so
// they can be called after it has returned. A new switch operation needs one entry here, and
// searchSwitch_data() then makes two rows from it.
QList<SwitchCase> switchCases()
{
    return {
        { "contactsList",
            [&](Manager *m, int, int b, const QString &t) {
                // Contacts belong to a book and not to an account, so the account parameter is
                // left unnamed.
                return contacts(m->contactsList(b, t, 1, kDown, &ok), ok);
            },
            [&](DbManager *d, int, int b) { return contacts(d->contactsList(b, 1, kDown, &ok), ok); },
            [&](DbManager *d, int, int b) { return contacts(d->searchContactsList(b, kNeedle, 1, kDown, &ok), ok); } },
        { "emailsList",
            [&](Manager *m, int a, int, const QString &t) {
                // The closing true goes to the manager and to both store calls alike; a different
                // value on one side would compare two different questions.
                return ids(m->emailsList(a, InboxEmail, t, kDate, kDown, 1, &ok, true), ok);
            },
            [&](DbManager *d, int a, int) { return ids(d->emailsList(a, InboxEmail, kDate, kDown, 1, &ok, true), ok); },
            [&](DbManager *d, int a, int) {
                return ids(d->searchEmails(a, InboxEmail, kNeedle, kDate, kDown, 1, &ok, true), ok);
            } },
        { "emailsListGrouped",
            [&](Manager *m, int a, int, const QString &t) {
                return ids(m->emailsListGrouped(a, InboxEmail, t, kDate, kDown, 1, &ok, true), ok);
            },
            [&](DbManager *d, int a, int) {
                return ids(d->emailsListGrouped(a, InboxEmail, kDate, kDown, 1, &ok, true), ok);
            },
            [&](DbManager *d, int a, int) {
                // The search is the ungrouped one used for emailsList. Only the plain side differs
                // between the two entries.
                return ids(d->searchEmails(a, InboxEmail, kNeedle, kDate, kDown, 1, &ok, true), ok);
            } },
        { "emailsCount",
            [&](Manager *m, int a, int, const QString &t) {
                return count(m->emailsCount(a, InboxEmail, t, &ok, true), ok);
            },
            [&](DbManager *d, int a, int) { return count(d->emailsCount(a, InboxEmail, &ok, true), ok); },
            [&](DbManager *d, int a, int) {
                return count(d->searchEmailsCount(a, InboxEmail, kNeedle, &ok, true), ok);
            } },
        { "emailsCountGrouped",
            [&](Manager *m, int a, int, const QString &t) {
                return count(m->emailsCountGrouped(a, InboxEmail, t, &ok, true), ok);
            },
            [&](DbManager *d, int a, int) { return count(d->emailsCountGrouped(a, InboxEmail, &ok, true), ok); },
            [&](DbManager *d, int a, int) {
                // Counts what the grouped list shows under a search, which is single messages, so
                // this is again the plain search count.
                return count(d->searchEmailsCount(a, InboxEmail, kNeedle, &ok, true), ok);
            } },
        { "deletedEmailsList",
            [&](Manager *m, int a, int, const QString &t) {
                // The Trash is seeded with T1, its reply T2 and the needle, so a search has two
                // messages to leave out.
                return ids(m->deletedEmailsList(a, t, kDate, kDown, 1, &ok), ok);
            },
            [&](DbManager *d, int a, int) { return ids(d->deletedEmailsList(a, kDate, kDown, 1, &ok), ok); },
            [&](DbManager *d, int a, int) {
                return ids(d->searchDeletedEmails(a, kNeedle, kDate, kDown, 1, &ok), ok);
            } },
        { "deletedEmailsListGrouped",
            [&](Manager *m, int a, int, const QString &t) {
                return ids(m->deletedEmailsListGrouped(a, t, kDate, kDown, 1, &ok), ok);
            },
            [&](DbManager *d, int a, int) { return ids(d->deletedEmailsListGrouped(a, kDate, kDown, 1, &ok), ok); },
            [&](DbManager *d, int a, int) {
                return ids(d->searchDeletedEmails(a, kNeedle, kDate, kDown, 1, &ok), ok);
            } },
        { "deletedEmailsCount",
            [&](Manager *m, int a, int, const QString &t) { return count(m->deletedEmailsCount(a, t, &ok), ok); },
            [&](DbManager *d, int a, int) { return count(d->deletedEmailsCount(a, &ok), ok); },
            [&](DbManager *d, int a, int) { return count(d->searchDeletedEmailsCount(a, kNeedle, &ok), ok); } },
        { "deletedEmailsCountGrouped",
            [&](Manager *m, int a, int, const QString &t) {
                return count(m->deletedEmailsCountGrouped(a, t, &ok), ok);
            },
            [&](DbManager *d, int a, int) { return count(d->deletedEmailsCountGrouped(a, &ok), ok); },
            [&](DbManager *d, int a, int) { return count(d->searchDeletedEmailsCount(a, kNeedle, &ok), ok); } },
        { "favoriteEmailsList",
            [&](Manager *m, int a, int, const QString &t) {
                // Two messages carry the f flag, the Inbox needle and F, and only the first
                // matches the search text.
                return ids(m->favoriteEmailsList(a, t, kDate, kDown, 1, &ok), ok);
            },
            [&](DbManager *d, int a, int) { return ids(d->favoriteEmailsList(a, kDate, kDown, 1, &ok), ok); },
            [&](DbManager *d, int a, int) {
                return ids(d->searchFavoriteEmails(a, kNeedle, kDate, kDown, 1, &ok), ok);
            } },
        { "favoriteEmailsCount",
            [&](Manager *m, int a, int, const QString &t) { return count(m->favoriteEmailsCount(a, t, &ok), ok); },
            [&](DbManager *d, int a, int) { return count(d->favoriteEmailsCount(a, &ok), ok); },
            [&](DbManager *d, int a, int) { return count(d->searchFavoriteEmailsCount(a, kNeedle, &ok), ok); } },
        { "importantEmailsList",
            [&](Manager *m, int a, int, const QString &t) {
                // The i flag is on the Inbox needle and on I, so here too the search drops one of
                // two.
                return ids(m->importantEmailsList(a, t, kDate, kDown, 1, &ok), ok);
            },
            [&](DbManager *d, int a, int) { return ids(d->importantEmailsList(a, kDate, kDown, 1, &ok), ok); },
            [&](DbManager *d, int a, int) {
                return ids(d->searchImportantEmails(a, kNeedle, kDate, kDown, 1, &ok), ok);
            } },
        { "importantEmailsCount",
            [&](Manager *m, int a, int, const QString &t) { return count(m->importantEmailsCount(a, t, &ok), ok); },
            [&](DbManager *d, int a, int) { return count(d->importantEmailsCount(a, &ok), ok); },
            [&](DbManager *d, int a, int) { return count(d->searchImportantEmailsCount(a, kNeedle, &ok), ok); } },
        { "spamEmailsList",
            [&](Manager *m, int a, int, const QString &t) {
                // Spam is seeded with S1, S2, S3, S4 and the needle, where S2 answers S1 and so
                // gives the grouped entry below something to join.
                return ids(m->spamEmailsList(a, t, kDate, kDown, 1, &ok), ok);
            },
            [&](DbManager *d, int a, int) { return ids(d->spamEmailsList(a, kDate, kDown, 1, &ok), ok); },
            [&](DbManager *d, int a, int) { return ids(d->searchSpamEmails(a, kNeedle, kDate, kDown, 1, &ok), ok); } },
        { "spamEmailsListGrouped",
            [&](Manager *m, int a, int, const QString &t) {
                return ids(m->spamEmailsListGrouped(a, t, kDate, kDown, 1, &ok), ok);
            },
            [&](DbManager *d, int a, int) { return ids(d->spamEmailsListGrouped(a, kDate, kDown, 1, &ok), ok); },
            [&](DbManager *d, int a, int) { return ids(d->searchSpamEmails(a, kNeedle, kDate, kDown, 1, &ok), ok); } },
        { "spamEmailsCount",
            [&](Manager *m, int a, int, const QString &t) { return count(m->spamEmailsCount(a, t, &ok), ok); },
            [&](DbManager *d, int a, int) { return count(d->spamEmailsCount(a, &ok), ok); },
            [&](DbManager *d, int a, int) { return count(d->searchSpamEmailsCount(a, kNeedle, &ok), ok); } },
        { "spamEmailsCountGrouped",
            [&](Manager *m, int a, int, const QString &t) { return count(m->spamEmailsCountGrouped(a, t, &ok), ok); },
            [&](DbManager *d, int a, int) { return count(d->spamEmailsCountGrouped(a, &ok), ok); },
            [&](DbManager *d, int a, int) { return count(d->searchSpamEmailsCount(a, kNeedle, &ok), ok); } },
    };
}

} // namespace

// One store and one engine serve every test here, unlike a fixture rebuilt for each row. The data
// functions only describe cases; the ids they stand for come from initTestCase().
class TestManagerFacade : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();

    void searchSwitch_data();
    void searchSwitch();
    void groupedDeletion_data();
    void groupedDeletion();
    void unreadCounts_data();
    void unreadCounts();
    void sendersMarkedAndUnmarked();
    void recipientKeyRow();
    void callsOfAnotherThreadUseItsOwnConnection();

private:
    // Each letter in flags sets one property: r read, d deleted, s spam, f marked, i raised
    // importance. Their order does not matter, and other letters are ignored. A folderId of 0
    // leaves the message outside the user folder.
    int addMessage(const QString &subject, int type, const QString &flags, const QString &messageId = QString(),
        const QStringList &references = {}, int folderId = 0);
    // The is_deleted value of the message with this subject, as "0" or "1". It is empty if there
    // is no such message, and several matches are joined by commas.
    QString state(const QString &subject);

    std::unique_ptr<EngineTest::Store> m_store;
    Manager *m_manager = nullptr;
    int m_account = 0;
    int m_book = 0;
    int m_folder = 0;
    // Gives each message its own minute, which keeps sorting by date free of ties. It has to stay
    // below 60 to make a valid time; the fixture uses 17.
    int m_minute = 0;
};

int TestManagerFacade::addMessage(const QString &subject, int type, const QString &flags, const QString &messageId,
    const QStringList &references, int folderId)
{
    Email email;
    email.setProfileId(m_account);
    email.setType(type);
    email.setSubject(subject);
    email.setFromAddress("sender@example.com");
    email.setCustomFolderId(folderId);
    email.setIsRead(flags.contains('r'));
    email.setIsDeleted(flags.contains('d'));
    email.setIsSpam(flags.contains('s'));
    email.setIsMarked(flags.contains('f'));
    // Without the flag a message gets 1, the importance the fixture treats as ordinary.
    email.setImportance(flags.contains('i') ? 2 : 1);
    email.setHdrMessageId(messageId);
    email.setHdrReferences(references);
    // The counter is raised first, so A is dated 10:01, its reply B 10:02 and R 10:03. UTC keeps
    // the values independent of the machine's time zone.
    email.setSendingDate(QDateTime(QDate(2024, 5, 1), QTime(10, ++m_minute), Qt::UTC));
    email.setReceivedDate(email.sendingDate());
    // Returns 0 when the store refuses the message, which makes the QVERIFY around each call fail.
    return m_store->addEmail(&email) ? email.id() : 0;
}

QString TestManagerFacade::state(const QString &subject)
{
    // The subject goes into the statement as it is, so a subject with an apostrophe would break
    // the query.
    return m_store->rows(QStringLiteral("SELECT is_deleted FROM email WHERE subject = '%1'").arg(subject)).join(',');
}

void TestManagerFacade::initTestCase()
{
    m_store.reset(EngineTest::freshStore());
    m_account = EngineTest::addAccount(m_store.get(), "holder@example.com", false, 2, {}, {});
    QVERIFY(m_account > 0);
    CustomFolder folder;
    folder.setProfileId(m_account);
    folder.setName("Projects");
    // The store writes the new id into the object, and m_folder is read from it afterwards.
    QVERIFY(m_store->addCustomFolder(&folder));
    m_folder = folder.id();

    // Each view holds a needle and something else; the Inbox holds a
    // conversation (A, its reply B, and the sent answer R), so grouped, plain
    // and search results all differ.
    QVERIFY(addMessage("A", InboxEmail, "", "<a@t>"));
    QVERIFY(addMessage("B", InboxEmail, "", "<b@t>", { "<a@t>" }));
    // The answer lies in another folder and is tied to A and B by its references alone.
    // groupedDeletion() uses it to see whether the grouped update ran.
    QVERIFY(addMessage("R", SentEmail, "r", "<r@t>", { "<a@t>", "<b@t>" }));
    // Marked and important at once, so this one message is the needle for the Inbox, the
    // favourites and the important view.
    QVERIFY(addMessage("needle in inbox", InboxEmail, "fi", "<n@t>"));
    QVERIFY(addMessage("T1", InboxEmail, "d", "<t1@t>"));
    QVERIFY(addMessage("T2", InboxEmail, "d", "<t2@t>", { "<t1@t>" }));
    // Marked as read, which leaves T1 and T2 as the two unread messages seeded into the Trash.
    QVERIFY(addMessage("needle in trash", InboxEmail, "dr", "<nt@t>"));
    QVERIFY(addMessage("S1", InboxEmail, "s", "<s1@t>"));
    QVERIFY(addMessage("S2", InboxEmail, "s", "<s2@t>", { "<s1@t>" }));
    QVERIFY(addMessage("needle in spam", InboxEmail, "s", "<ns@t>"));
    // Unread counts that differ between Inbox, Trash, Spam and the folder.
    QVERIFY(addMessage("C", InboxEmail, "", "<c@t>"));
    // As seeded, the unread messages are A, B, C and the needle in the Inbox (4), T1 and T2 in the
    // Trash (2), five in Spam and one in the user folder. Without C, S3 and S4 the Inbox and Spam
    // would both stand at 3.
    QVERIFY(addMessage("S3", InboxEmail, "s", "<s3@t>"));
    QVERIFY(addMessage("S4", InboxEmail, "s", "<s4@t>"));
    QVERIFY(addMessage("F", InboxEmail, "fr", "<f@t>"));
    QVERIFY(addMessage("I", InboxEmail, "ir", "<i@t>"));
    QVERIFY(addMessage("in folder", InboxEmail, "", "<u@t>", {}, m_folder));
    // Read, so the folder holds two messages but only one unread, and a count of all its messages
    // would be noticed.
    QVERIFY(addMessage("read in folder", InboxEmail, "r", "<u2@t>", {}, m_folder));

    AddressBook book;
    book.setName("Friends");
    QVERIFY(m_store->addAddressBook(&book));
    m_book = book.id();
    // Only the middle name contains the search text, and its address does too.
    for (const QString &name : { "Ann", "needleman", "Zed" }) {
        Contact contact;
        contact.setAddressBookId(m_book);
        contact.setFirstName(name);
        contact.setEmailHome(name.toLower() + "@example.com");
        QVERIFY(m_store->addContact(&contact));
    }

    // The engine starts after the seeding, so the data is already there when its first queries
    // run.
    m_manager = Manager::instance();
    QSignalSpy started(m_manager, &Manager::started);
    QVERIFY(started.wait(20000));
}

void TestManagerFacade::cleanupTestCase()
{
    // The engine goes first, while the store it works on still exists.
    delete m_manager;
    m_manager = nullptr;
    m_store.reset();
}

void TestManagerFacade::searchSwitch_data()
{
    // The row carries a position instead of the case itself, since a struct of functions would
    // have to be registered as a metatype to be a test column.
    QTest::addColumn<int>("index");
    QTest::addColumn<bool>("withText");
    const QList<SwitchCase> cases = switchCases();
    for (int i = 0; i < cases.size(); ++i) {
        // Index 0 gives the two rows "contactsList without text lists the folder" and
        // "contactsList with text searches".
        QTest::addRow("%s without text lists the folder", cases.at(i).name) << i << false;
        QTest::addRow("%s with text searches", cases.at(i).name) << i << true;
    }
}

void TestManagerFacade::searchSwitch()
{
    QFETCH(int, index);
    QFETCH(bool, withText);
    // The list is built again here, so the index is valid only because switchCases() returns the
    // same entries in the same order at each call.
    const SwitchCase c = switchCases().at(index);
    // Both store results are taken at run time and not written down as constants, so the test
    // follows the fixture when messages are added.
    const QString plain = c.plain(m_store.get(), m_account, m_book);
    const QString search = c.search(m_store.get(), m_account, m_book);
    // The fixture tells the two apart, and neither failed.
    QVERIFY2(plain != search, qPrintable(plain));
    QVERIFY(!plain.contains("failed") && !search.contains("failed"));
    // QString() is a null text and stands for an empty search field.
    QCOMPARE(c.manager(m_manager, m_account, m_book, withText ? kNeedle : QString()), withText ? search : plain);
}

void TestManagerFacade::groupedDeletion_data()
{
    // sentAnswer is the is_deleted value expected for R. The plain Inbox update does not touch R,
    // so "1" means that the grouped update ran.
    QTest::addColumn<bool>("firstFails");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QString>("sentAnswer");
    QTest::newRow("both updates run and reach the sent answer") << false << true << "1";
    QTest::newRow("a failed first update stops before the grouped one") << true << false << "0";
}

void TestManagerFacade::groupedDeletion()
{
    QFETCH(bool, firstFails);
    QFETCH(bool, result);
    QFETCH(QString, sentAnswer);

    // Has to come before the trigger is made: the trigger fires on any update of is_deleted for A,
    // even one that sets it to 0.
    QVERIFY(m_store->exec("UPDATE email SET is_deleted = 0 WHERE subject IN ('A', 'B', 'R')"));
    // RAISE(ABORT) undoes the whole statement that touched A, so the first update fails as a unit
    // and the manager sees an error.
    if (firstFails) {
        // Refuses the plain update's rows of this account's Inbox only.
        QVERIFY(m_store->exec("CREATE TRIGGER refuse BEFORE UPDATE OF is_deleted ON email WHEN NEW.subject = 'A' "
                              "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    }
    // Starts before the call so that the log lines of both updates would be caught.
    LogCapture log;
    QCOMPARE(m_manager->setEmailsDeletedStateOfFolderStandartGrouped(m_account, InboxEmail, true), result);
    if (firstFails) {
        QVERIFY(m_store->exec("DROP TRIGGER refuse"));
        // The bracket is part of the search text because the plain name is also the beginning of
        // the grouped one; without it a grouped line would match here too.
        QVERIFY(!log.linesWith("setEmailsDeletedStateOfFolderStandart(").isEmpty());
        QVERIFY2(log.linesWith("setEmailsDeletedStateOfFolderStandartGrouped").isEmpty(),
            qPrintable(log.lines().join('\n')));
    }
    QCOMPARE(state("R"), sentAnswer);
    QVERIFY(m_store->exec("UPDATE email SET is_deleted = 0 WHERE subject IN ('A', 'B', 'R', 'needle in inbox', 'F', "
                          "'I')"));
}

void TestManagerFacade::unreadCounts_data()
{
    QTest::addColumn<int>("typeOrFolder");
    QTest::addColumn<bool>("deleted");
    QTest::addColumn<bool>("spam");
    QTest::addColumn<bool>("standard");
    // A key into the counts map of the test, so no numbers are fixed here.
    QTest::addColumn<QString>("expected");

    QTest::newRow("the standard folder of the type") << int(InboxEmail) << false << false << true << "inbox";
    QTest::newRow("deleted names the Trash") << int(InboxEmail) << true << false << true << "trash";
    // Both flags are set, and the Trash count has to come back, so deleted is looked at before
    // spam.
    QTest::newRow("deleted wins over spam") << int(InboxEmail) << true << true << true << "trash";
    QTest::newRow("spam names the Spam folder") << int(InboxEmail) << false << true << true << "spam";
    // The -1 is a placeholder that the test replaces with m_folder. Both flags are set to show
    // that they have no effect once standard is false.
    QTest::newRow("a user folder ignores deleted and spam") << -1 << true << true << false << "folder";
}

void TestManagerFacade::unreadCounts()
{
    QFETCH(int, typeOrFolder);
    QFETCH(bool, deleted);
    QFETCH(bool, spam);
    QFETCH(bool, standard);
    QFETCH(QString, expected);
    if (typeOrFolder < 0)
        typeOrFolder = m_folder;

    // Hides the flag of the same name in the namespace above, so the helpers there are not
    // involved.
    bool ok = false;
    QMap<QString, int> counts;
    counts["inbox"] = m_store->unreadEmailsCount(m_account, InboxEmail, &ok);
    counts["trash"] = m_store->unreadDeletedEmailsCount(m_account, &ok);
    counts["spam"] = m_store->unreadSpamEmailsCount(m_account, &ok);
    counts["folder"] = m_store->unreadEmailsCount(m_account, m_folder, &ok);
    // Four different numbers, so the choice shows.
    QVERIFY2(QSet<int>(counts.begin(), counts.end()).size() == 4,
        qPrintable(QStringLiteral("%1 %2 %3 %4")
                       .arg(counts["inbox"])
                       .arg(counts["trash"])
                       .arg(counts["spam"])
                       .arg(counts["folder"])));

    // The store calls above have left the flag set. Clearing it makes the check after the
    // manager's call prove that the manager set it itself.
    ok = false;
    QCOMPARE(m_manager->unreadEmailsCount(m_account, typeOrFolder, &ok, deleted, spam, standard), counts[expected]);
    QVERIFY(ok);

    // The grouped form: only the standard flag decides.
    const int grouped = standard ? m_store->unreadEmailsCountGrouped(m_account, InboxEmail, &ok)
                                 : m_store->unreadEmailsCountGrouped(m_account, m_folder, &ok);
    // No deleted or spam flag is passed, so rows that differ only in those flags repeat the same
    // comparison.
    QCOMPARE(
        m_manager->unreadEmailsCountGrouped(m_account, standard ? int(InboxEmail) : m_folder, &ok, standard), grouped);
}

void TestManagerFacade::sendersMarkedAndUnmarked()
{
    const int id = addMessage("from a pest", InboxEmail, "", "<pest@t>");
    // addMessage() gives each message the same sender, so marking that address would hit the whole
    // fixture. An address of its own limits the change to this row.
    QVERIFY(m_store->exec(QStringLiteral("UPDATE email SET from_address = 'pest@example.com' WHERE id = %1").arg(id)));
    QVERIFY(m_manager->markSendersAsSpam({ "pest@example.com" }));
    QCOMPARE(m_store->rows(QStringLiteral("SELECT is_spam FROM email WHERE id = %1").arg(id)), QStringList { "1" });
    // Unmarking has to reach messages already in the store as well, so the same row is read before
    // and after.
    QVERIFY(m_manager->unmarkSendersAsSpam({ "pest@example.com" }));
    QCOMPARE(m_store->rows(QStringLiteral("SELECT is_spam FROM email WHERE id = %1").arg(id)), QStringList { "0" });
    // Removes the extra message so that it does not stay in the shared Inbox.
    QVERIFY(m_store->exec(QStringLiteral("DELETE FROM email WHERE id = %1").arg(id)));
}

void TestManagerFacade::recipientKeyRow()
{
    const int id = addMessage("to encrypt", OutboxEmail, "", "<enc@t>");
    QVERIFY(m_manager->addPublicKey("-----BEGIN PUBLIC KEY-----\nabc\n-----END PUBLIC KEY-----\n", id));
    // The key is compared with its line breaks, the last one included, so trimming it on the way
    // to the store would fail here.
    QCOMPARE(m_store->rows(QStringLiteral("SELECT email_id, key_pem FROM public_key WHERE email_id = %1").arg(id)),
        QStringList { QStringLiteral("%1|-----BEGIN PUBLIC KEY-----\nabc\n-----END PUBLIC KEY-----\n").arg(id) });
}

// A window's work handed to a pool thread calls the facade there: each call
// runs on that thread's own connection, never on the main thread's (a Qt SQL
// connection may only be used on the thread that made it; two threads on one
// connection crash or read a sound file as damaged).
void TestManagerFacade::callsOfAnotherThreadUseItsOwnConnection()
{
    // One piece of work for both threads, so any difference in the answers comes from where it
    // ran. The flag is local to each run and is not shared between the threads.
    const auto ask = [this] {
        bool ok = false;
        QStringList answers;
        // The flag is written as 1 or 0, so "accounts 1 1" means one account and a successful
        // query. Chained calls are evaluated from left to right since C++17, so the flag is read
        // after the query has set it.
        answers << QStringLiteral("accounts %1 %2").arg(m_manager->activeProfilesList(&ok).size()).arg(ok);
        answers << QStringLiteral("all accounts %1 %2").arg(m_manager->profilesList(&ok).size()).arg(ok);
        m_manager->applicationSettings(&ok);
        answers << QStringLiteral("settings %1").arg(ok);
        answers << QStringLiteral("inbox %1 %2").arg(m_manager->emailsList(m_account, InboxEmail, &ok).size()).arg(ok);
        answers << QStringLiteral("folders %1 %2").arg(m_manager->customFoldersList(m_account, &ok).size()).arg(ok);
        return answers;
    };
    const QStringList onTheMainThread = ask();
    // Guards the comparison at the end: two threads that failed in the same way would also give
    // equal answers.
    QVERIFY(onTheMainThread.contains(QStringLiteral("accounts 1 1")));
    QVERIFY(onTheMainThread.contains(QStringLiteral("folders 1 1")));
    // Made after the main thread's own round of queries, which would otherwise be recorded as
    // well.
    GuiThreadStatements mainConnection;
    // Without a watched connection the empty list below would prove nothing.
    QVERIFY(mainConnection.connections() > 0);
    // result() blocks until the pool thread is done, so the main thread runs no queries of its own
    // in the meantime.
    const QStringList onAPoolThread = QtConcurrent::run(ask).result();
    mainConnection.stop();
    QVERIFY2(mainConnection.all().isEmpty(), qPrintable(mainConnection.all().join(QLatin1Char('\n'))));
    // The second connection has to see the same data as the first, besides being a separate one.
    QCOMPARE(onAPoolThread, onTheMainThread);
}

QTEST_MAIN(TestManagerFacade)
#include "tst_managerfacade.moc"
