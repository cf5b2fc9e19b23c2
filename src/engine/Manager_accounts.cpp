// The manager's operations on whole accounts: HomeBridge connections, adding
// and removing accounts, the greeting message, stored files.
#include "Manager.h"

#include "CryptFileDevice.h"
#include "DbManager.h"
#include "DownloadRecords.h"
#include "EnginePrompt.h"
#include "EventBus.h"
#include "HomeBridgeCertificates.h"
#include "KeyManager.h"
#include "KeystoreObserver.h"
#include "MessageSentEvent.h"
#include "NamedLogger.h"
#include "NorvaneAccount.h"
#include "PasswordHolder.h"
#include "ServiceAddress.h"
#include "StoredFileRemoval.h"
#include "Utils.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QThread>

#include <functional>

// Carries an account from its HomeBridge session to its removal. Sessions sit in m_homeBridges
// under the email address. When one connects, its certificate is pinned by profile id for an
// existing account, or by address for one still being added. Saving a new service account then
// looks up that waiting session and pins it under the new id. Removal uses database rows to find
// the files, deletes files before rows, and leaves the session teardown to the manager's thread.
// Files enter storage through CryptFileDevice, encrypted unless they already have the stored form.
static NamedLogger logger("Manager");

namespace {

const char kDefaultSignatureName[] = "Default Signature";
// setDefaultSignature() finds an existing default signature by comparing this exact text. After a
// change here, signatures stored with the old text no longer match and a new one is added beside
// them.
const char kDefaultSignatureHtml[]
    = "Sent by NorvaneMail. Privacy is an essential element of human liberty. Remind someone.";
// 800 * 1024 bytes, the most that copyFileEncrypted() holds in memory per read.
const qint64 kCopyChunkSize = 819200;

// Protocols of a connection-settings row.
const int kSmtp = 0;
const int kPop3 = 1;
// Security of a service account's rows: SSL/TLS from the first byte.
const int kSslTls = 1;

} // namespace

// ---- HomeBridge connections

Manager::HbState Manager::hbStateFromConnectionType(int connectionType)
{
    // Any value other than 1, 2 or 3 falls to the default and is reported as a local network
    // connection.
    switch (connectionType) {
    case 1: // internet
    case 3: // a "pro" HomeBridge or an address outside the service's domain, directly
        return HbDirect;
    case 2:
        return HbRelay;
    default:
        return HbLocalNetwork;
    }
}

void Manager::connectToHomeBridge(const QString &email)
{
    // Callers disconnect first; a second request replaces the first quietly.
    onDisconnectFromHbam(email);

    // The manager is the Qt parent, so a session still open when the manager is destroyed goes
    // with it.
    auto *access = new HBAccessManager(this);
    connect(access, &HBAccessManager::connected, this, &Manager::onHomeBridgeConnected);
    connect(access, &HBAccessManager::disconnected, this, &Manager::onHomeBridgeDisconnected);
    connect(access, &HBAccessManager::error, this, &Manager::onHomeBridgeError);
    logger.debug(this) << "request hb connection " << email;
    access->connectToHomeBridge(email, false);
    // The map is the only link from an address to its session for the later lookups. The key is
    // the address exactly as passed in, so callers must use the same spelling throughout.
    m_homeBridges.insert(email, access);
}

void Manager::onDisconnectFromHbam(QString email)
{
    // take() removes the entry at once, so connectToHomeBridge() can insert a new session under
    // the same address right after this returns.
    HBAccessManager *access = m_homeBridges.take(email);
    if (!access)
        return;
    // With signals blocked, a disconnected signal raised during the call does not reach
    // onHomeBridgeDisconnected(), so a deliberate disconnect or a replacement announces no
    // HbDisconnected state. The unpinning that slot would have done is therefore done below.
    access->blockSignals(true);
    access->disconnectFromHomeBridge();
    access->blockSignals(false);
    // Deletion waits for the event loop, because this can run while the object is still further up
    // the call stack.
    access->deleteLater();
    unpinHomeBridge(email);
}

void Manager::onHomeBridgeConnected()
{
    // The slot is shared by all sessions and finds its own through sender(), which is null when
    // the slot is called directly rather than by a signal.
    auto *access = qobject_cast<HBAccessManager *>(sender());
    if (!access)
        return;
    logger.debug(this) << "home bridge connected " << access->email();
    bool ok = false;
    const Profile profile = callerStore()->profileByEmail(access->email(), &ok);
    // Success of the query alone is not enough: a profile with id 0 stands for an address that has
    // no account.
    if (ok && profile.id() != 0) {
        // Before the outbox goes: a service account's sessions need the pin.
        pinHomeBridge(profile.id(), access);
        // The stored rows get the session's current hosts and ports before the queue is sent, so
        // that sending does not start from the endpoints of an earlier connection.
        updateConnectionSettings(
            profile.id(), access->pop3Host(), access->pop3Port(), access->smtpHost(), access->smtpPort());
        emit hbStateChanged(profile.id(), hbStateFromConnectionType(access->connectionType()));
        sendQueuedMessages(profile.id());
    } else {
        // No account yet (one being added): its connection checks need the pin.
        const QSslCertificate certificate = access->homeBridgeCertificate();
        // The pin goes in before hbConnected is emitted, since a directly connected receiver may
        // start its connection checks inside the emit.
        if (!certificate.isNull())
            HomeBridgeCertificates::instance()->insertForAddress(access->email(), certificate);
        emit hbConnected(access->pop3Host(), access->pop3Port(), access->smtpHost(), access->smtpPort());
    }
}

void Manager::onHomeBridgeDisconnected()
{
    auto *access = qobject_cast<HBAccessManager *>(sender());
    if (!access)
        return;
    logger.debug(this) << "disconnect from home bridge " << access->email();
    // Unlike onDisconnectFromHbam(), this drops only the pins. The session object stays in
    // m_homeBridges, so it can still be looked up by address.
    unpinHomeBridge(access->email());
    bool ok = false;
    const Profile profile = callerStore()->profileByEmail(access->email(), &ok);
    emit hbStateChanged(profile.id(), HbDisconnected);
}

void Manager::onHomeBridgeError(HBAccessManager::ErrorCode code, QString text)
{
    auto *access = qobject_cast<HBAccessManager *>(sender());
    const QString email = access ? access->email() : QString();
    // The two-argument arg() replaces both markers in one pass. Chained calls would let a "%2"
    // inside the error text be taken for the place of the address.
    logger.error(this) << QStringLiteral("home bridge error: %1 %2").arg(text, email);
    logger.error(this) << QStringLiteral("home bridge error code: %1 %2").arg(int(code)).arg(email);
    emit hbError(code, HBAccessManager::errorString(code, false), email);
}

void Manager::pinHomeBridge(int profileId, HBAccessManager *access)
{
    // Without a certificate nothing changes: no pin is recorded and the key manager keeps the host
    // and port it had.
    const QSslCertificate certificate = access->homeBridgeCertificate();
    if (certificate.isNull())
        return;
    HomeBridgeCertificates::instance()->insert(profileId, certificate);
    // Remembers which profile id was pinned for the address, so unpinHomeBridge() can undo it
    // without a database lookup, even after the profile row is gone.
    m_pinnedProfiles.insert(access->email(), profileId);
    // The key page's admin calls go to the same HomeBridge, pinned alike.
    if (const QSharedPointer<KeyManager> keys = KeystoreObserver::instance()->keyManager(profileId)) {
        keys->setHomeBridgeCertificate(certificate);
        keys->setMicroAdminHost(access->microAdminHost());
        keys->setMicroAdminPort(access->microAdminPort());
    }
}

void Manager::unpinHomeBridge(const QString &email)
{
    // Both kinds of pin can exist for one address: a session that connected while the account was
    // being added is pinned by address first and by id once the account is saved. The address pin
    // goes first because the early return below concerns only the id pin.
    HomeBridgeCertificates::instance()->removeForAddress(email);
    const auto pinned = m_pinnedProfiles.find(email);
    if (pinned == m_pinnedProfiles.end())
        return;
    HomeBridgeCertificates::instance()->remove(pinned.value());
    m_pinnedProfiles.erase(pinned);
}

void Manager::updateConnectionSettings(
    int profileId, QString pop3Host, quint16 pop3Port, QString smtpHost, quint16 smtpPort)
{
    bool ok = false;
    const QList<ConnectionSettings> rows = callerStore()->connectionSettingsList(profileId, &ok);
    if (!ok)
        return;
    // Each row is a copy, so a change counts only once editConnectionSettings() writes it back.
    for (ConnectionSettings row : rows) {
        QString host;
        int port = 0;
        if (row.protocol() == kPop3) {
            host = pop3Host;
            port = pop3Port;
        } else if (row.protocol() == kSmtp) {
            host = smtpHost;
            port = smtpPort;
        } else {
            // A row of another protocol is skipped; going on would overwrite it with the empty
            // host and port 0 set above.
            continue;
        }
        // Only rows that differ are written. If the POP3 row has port 1995 and the session now
        // reports 2995, that row is edited, while an SMTP row with the same host and port as
        // before is left alone.
        if (row.host() == host && row.port() == port)
            continue;
        row.setHost(host);
        row.setPort(port);
        callerStore()->editConnectionSettings(row);
    }
}

QString Manager::hbMicroAdminHost(const QString &email)
{
    // value() gives a null pointer for an address without a session, and the caller then gets an
    // empty host; hbMicroAdminPort() answers 0 in the same case.
    HBAccessManager *access = m_homeBridges.value(email);
    return access ? access->microAdminHost() : QString();
}

quint16 Manager::hbMicroAdminPort(const QString &email)
{
    HBAccessManager *access = m_homeBridges.value(email);
    return access ? access->microAdminPort() : 0;
}

// ---- Adding accounts

bool Manager::profileExists(const QString &email)
{
    // A list that cannot be read is treated as empty, so the answer is then false and no prompt is
    // shown.
    bool ok = false;
    QList<Profile> profiles = instance()->profilesList(&ok);
    if (!ok)
        profiles.clear();
    // Both sides are normalized, so spellings that normalizeAddress() maps to the same result
    // count as one account.
    const QString address = Utils::normalizeAddress(email);
    for (const Profile &profile : qAsConst(profiles)) {
        if (Utils::normalizeAddress(profile.email()) != address)
            continue;
        logger.warn() << "Account with same email address already exists. Account not added.";
        // The user is told here, so callers that get true simply stop without a message of their
        // own.
        EnginePrompt::instance()->ask(EnginePrompt::Warning, tr("Already exists"),
            tr("Account with this email address already exists in your accounts list. You can't add this account."),
            EnginePrompt::Ok);
        return true;
    }
    return false;
}

bool Manager::addProfile(Profile *profile)
{
    if (profileExists(profile->email()))
        return false;
    // The directory is named by the new id, so it can be made only after the insert; this relies
    // on the store writing the id back into the object.
    const bool added = callerStore()->addProfile(profile);
    if (added)
        Utils::createProfileDataDir(profile->id());
    return added;
}

void Manager::setDefaultSignature(Profile *profile)
{
    bool ok = false;
    const QList<Signature> signatures = callerStore()->signaturesList(&ok);
    // Stopping here avoids adding a second default signature when an existing one could not be
    // seen. The profile keeps the signature ids it came with.
    if (!ok) {
        logger.error(this) << "Cannot retrieve signatures list from DB";
        return;
    }
    const QString html = QString::fromLatin1(kDefaultSignatureHtml);
    for (const Signature &signature : signatures) {
        // The match is on the text, not the name, so a later account reuses the row made for the
        // first one, and a signature renamed by the user still matches.
        if (signature.html() == html) {
            profile->setSignatureIdNewMessages(signature.id());
            profile->setSignatureIdRepliesForwards(signature.id());
            return;
        }
    }
    Signature signature(0, QString::fromLatin1(kDefaultSignatureName), html);
    if (callerStore()->addSignature(&signature)) {
        profile->setSignatureIdNewMessages(signature.id());
        profile->setSignatureIdRepliesForwards(signature.id());
    } else {
        logger.error(this) << "Cannot add signature to db";
    }
}

bool Manager::retryAccountType()
{
    const EnginePrompt::Button answer
        = EnginePrompt::instance()->ask(EnginePrompt::Warning, tr("Failed to add account"),
            tr("Account not added. Internet connection required to check account type. Check your internet "
               "connection and Retry"),
            EnginePrompt::Retry | EnginePrompt::Cancel);
    // Any answer but Retry ends the attempt, and saveNorvaneProfile() then returns without storing
    // anything.
    if (answer != EnginePrompt::Retry) {
        logger.error(this) << Q_FUNC_INFO << "Cannot add profile";
        return false;
    }
    return true;
}

void Manager::saveNorvaneProfile(NorvaneAccount *account)
{
    if (profileExists(account->email))
        return;
    int type = Utils::accountType(account->email);
    // The type is asked for again after each Retry until it is a usable one or the user gives up,
    // so the overload below gets neither of these two values from here.
    while (type == NotClassifiedAccount || type == UnregisteredServiceAccount) {
        if (!retryAccountType())
            return;
        type = Utils::accountType(account->email);
    }
    saveNorvaneProfile(account, type);
}

void Manager::saveNorvaneProfile(NorvaneAccount *account, int accountType)
{
    // Checked again because this overload can also be called directly with a known type.
    if (profileExists(account->email))
        return;
    if (accountType == NotClassifiedAccount || accountType == UnregisteredServiceAccount) {
        logger.error(this) << Q_FUNC_INFO << "Cannot add profile of type" << accountType;
        return;
    }
    Profile profile;
    profile.setProfileName(account->email);
    profile.setFirstName(account->firstName);
    profile.setLastName(account->lastName);
    profile.setEmail(account->email);
    profile.setIsNorvaneMail(true);
    profile.setIsActiveProfile(true);
    // Must come before the insert, so that the signature ids are stored with the new profile row.
    setDefaultSignature(&profile);
    profile.setType(accountType);
    if (!callerStore()->addProfile(&profile)) {
        logger.error(this) << Q_FUNC_INFO << "Cannot add profile";
        return;
    }
    // The profile has to be stored first: both settings rows refer to its id, which is known only
    // after addProfile().
    ConnectionSettings incoming(0, profile.id(), kPop3, ConnectionSettings::Incoming, account->pop3Host,
        account->pop3Port, account->email, account->password, kSslTls);
    if (!callerStore()->addConnectionSettings(&incoming)) {
        logger.error(this) << Q_FUNC_INFO << "Cannot add incoming connection settings";
        return;
    }
    ConnectionSettings outgoing(0, profile.id(), kSmtp, ConnectionSettings::Outgoing, account->smtpHost,
        account->smtpPort, account->email, account->password, kSslTls);
    if (!callerStore()->addConnectionSettings(&outgoing)) {
        logger.error(this) << Q_FUNC_INFO << "Cannot add outgoing connection settings";
        return;
    }
    // A session for this same address must already be in the map, so connectToHomeBridge() has to
    // come before saving. Without it, updateProfile is not emitted.
    HBAccessManager *access = m_homeBridges.value(account->email);
    if (!access) {
        logger.error(this) << Q_FUNC_INFO << "Cannot get hbam with email: " << account->email;
        return;
    }
    // The access manager connected before the account existed: the new
    // account's sessions are pinned from now on.
    pinHomeBridge(profile.id(), access);
    emit updateProfile(profile.id(), hbStateFromConnectionType(access->connectionType()));
}

int Manager::createGreetingEmail(int profileId, const QString &email)
{
    Email greeting;
    greeting.setType(InboxEmail);
    greeting.setImportance(NormalImportance);
    greeting.setProfileId(profileId);
    greeting.setFromAddress(email);
    greeting.setSubject(tr("Greeting Email"));
    greeting.setEmailText(tr("Hi from Norvane Mail Client!"));
    greeting.setSendingDate(QDateTime::currentDateTimeUtc());
    greeting.setHdrMessageId(Utils::generateMessageIdFor(email));
    // The message is stored first because the address row below needs its id. The result is that
    // id, or 0 on failure.
    if (!callerStore()->addEmail(&greeting)) {
        logger.error(this) << Q_FUNC_INFO << "Failed adding greeting email with profile id: " << profileId
                           << " and address " << email;
        return 0;
    }
    Address to;
    to.setEmailId(greeting.id());
    to.setAddress(email);
    to.setType(Address::To);
    if (!callerStore()->addAddress(&to)) {
        logger.error(this) << Q_FUNC_INFO << "Failed adding address to db with email id: " << greeting.id()
                           << " and address " << email;
        return 0;
    }
    return greeting.id();
}

void Manager::sendGreetingMessage(int profileId)
{
    bool ok = false;
    const Profile profile = callerStore()->profile(profileId, &ok);
    if (!ok || profile.id() == 0) {
        logger.error(this) << Q_FUNC_INFO << "Cannot get profile with id: " << profileId;
        return;
    }
    // Nothing goes out over SMTP here: the message is written straight into the account's own
    // inbox, from and to the same address, and the event then announces it.
    const int emailId = createGreetingEmail(profileId, profile.email());
    if (emailId != 0)
        EventBus::instance()->postEvent(MessageSentEvent(profileId, emailId));
}

// ---- Removing accounts

DbManager *Manager::threadStore(std::unique_ptr<DbManager> *local)
{
    // The manager's own store is used only on the manager's thread. Elsewhere a new one is made
    // and owned by the caller's pointer, so that pointer must outlive every use of the result.
    if (QThread::currentThread() == thread() && m_store)
        return m_store;
    local->reset(new DbManager);
    return local->get();
}

bool Manager::removeProfile(int profileId)
{
    std::unique_ptr<DbManager> local;
    DbManager *db = threadStore(&local);
    bool ok = false;
    // Read before anything is deleted, because the address is needed at the end, when the row no
    // longer exists.
    const Profile profile = db->profile(profileId, &ok);
    if (!ok || profile.id() == 0) {
        logger.error(this) << "can't get profile from db with id: " << profileId;
        return false;
    }

    // Each step overwrites this, and a failed step does not stop the next ones. The value tested
    // at the end is that of the last step, the removal of the profile row; earlier results appear
    // in the debug log.
    bool result = false;
    const auto step = [&](const char *text, const std::function<bool()> &action) {
        logger.debug(this) << QLatin1String(text) + QLatin1String(" [START]");
        result = action();
        logger.debug(this) << QLatin1String(text) + QLatin1String(" [END]") << result;
    };
    // The order matters: attachment files are found through the email rows and mime files through
    // the download records, so both must go before those rows are removed.
    step("Remove attachment files", [&] { return removeAttachmentFiles(db, profileId); });
    step("Remove mime files", [&] { return removeMimeFiles(db, profileId); });
    step("Remove profile files", [&] { return removeProfileFiles(profileId); });
    step("Remove uuids from DB", [&] { return DownloadRecords(db).removeAccount(profileId); });
    step("Remove other settings from DB", [&] { return db->removeOtherSettingsByProfileId(profileId); });
    step("Remove emails from DB", [&] { return db->removeEmailByProfileId(profileId); });
    step("Remove custom folders from DB", [&] { return db->removeCustomFolderByProfileId(profileId); });
    step("Remove connection settings from DB", [&] { return db->removeConnectionSettingsByProfileId(profileId); });
    step("Remove profile from DB", [&] { return db->removeProfileById(profileId); });

    if (!result) {
        logger.error(this) << Q_FUNC_INFO << "Failed to remove profile with id: " << profileId;
        return false;
    }
    // The access manager and the pins live on the manager's thread.
    const QString email = profile.email();
    // Captures by value, since a queued call runs after this function has returned and its locals
    // are gone.
    const auto disconnectAccount = [this, email, profileId] {
        HomeBridgeCertificates::instance()->remove(profileId);
        m_pinnedProfiles.remove(email);
        if (m_homeBridges.contains(email))
            emit disconnectFromHbam(email);
    };
    if (QThread::currentThread() == thread())
        disconnectAccount();
    else
        QMetaObject::invokeMethod(this, disconnectAccount, Qt::QueuedConnection);
    // When called from another thread, true can be returned before the queued teardown has run.
    return true;
}

bool Manager::removeAttachmentFiles(int profileId)
{
    std::unique_ptr<DbManager> local;
    return removeAttachmentFiles(threadStore(&local), profileId);
}

bool Manager::removeAttachmentFiles(DbManager *db, int profileId)
{
    logger.trace(this) << Q_FUNC_INFO << "Start Removing Attachments. profileId =" << profileId;
    bool ok = false;
    const QList<Email> emails = db->emailsList(profileId, &ok);
    if (!ok) {
        logger.error(this) << Q_FUNC_INFO << "can't get emails list from db with profile id: " << profileId;
        return false;
    }
    // All names are gathered before any file is touched, so a failed query returns false with
    // every file still in place.
    QList<Attachment> attachments;
    for (const Email &email : emails) {
        attachments += db->attachmentsList(email.id(), &ok);
        if (!ok) {
            logger.error(this) << Q_FUNC_INFO << "can't get attachments list from db with profile id: " << profileId;
            return false;
        }
    }
    // Messages marked completely removed that the cleaner has not reached yet
    // are not in the account's list, but their files are the account's too.
    attachments += db->deletedEmailsAttachmentsList(profileId, &ok);
    if (!ok) {
        logger.error(this) << Q_FUNC_INFO << "can't get attachments list from db with profile id: " << profileId;
        return false;
    }
    // A file another account's message still names stays.
    if (!StoredFileRemoval::removeUnused(db, attachments))
        logger.error(this) << Q_FUNC_INFO << "not every attachment file could be removed; profileId =" << profileId;
    logger.trace(this) << Q_FUNC_INFO << "Done. Attachments Removed";
    // Files that could not be removed are only logged; false is kept for lists that could not be
    // read.
    return true;
}

bool Manager::removeUnusedStoredFiles(const QList<Attachment> &attachments)
{
    return StoredFileRemoval::removeUnused(callerStore(), attachments);
}

bool Manager::removeMimeFiles(int profileId)
{
    std::unique_ptr<DbManager> local;
    return removeMimeFiles(threadStore(&local), profileId);
}

bool Manager::removeMimeFiles(DbManager *db, int profileId)
{
    logger.trace(this) << Q_FUNC_INFO << "Start Removing Mime files. profileId =" << profileId;
    bool ok = false;
    const QList<Uuid> uuids = DownloadRecords(db).decryptFailed(profileId, &ok);
    if (!ok) {
        logger.error(this) << Q_FUNC_INFO << "can't get uuids list from db with profile id: " << profileId;
        return false;
    }
    for (const Uuid &uuid : uuids) {
        // With an empty name the path below would be the profile's data directory itself, which
        // exists and would be passed to remove().
        if (uuid.mimeFile().isEmpty())
            continue;
        const QString path = Utils::profileDataDir(profileId) + uuid.mimeFile();
        if (!QFile::exists(path))
            continue;
        if (QFile::remove(path))
            logger.trace(this) << Q_FUNC_INFO << "Removed: " << path;
        else
            logger.error(this) << Q_FUNC_INFO << "can't remove mime file with path: " << path;
    }
    logger.trace(this) << Q_FUNC_INFO << "Done. Mime files are Removed";
    return true;
}

bool Manager::removeProfileFiles(int profileId)
{
    // For id 7 this is the data directory's path with "7" added; no separator is inserted here, so
    // dataDir() has to end with one. A folder that does not exist counts as removed.
    QDir folder(Utils::dataDir() + QString::number(profileId));
    return folder.exists() ? folder.removeRecursively() : true;
}

// ---- Stored files

void Manager::copyFileEncrypted(const QString &sourcePath, const QString &destinationPath, bool *ok)
{
    // Failure is the preset answer, so every early return reports it without further code.
    Utils::setOk(ok, false);
    PasswordHolder *holder = PasswordHolder::instance();
    bool stored = false;
    {
        // Opening with the store's password and salt is the test for the stored form. The block
        // closes the probe before the file is opened again for copying.
        CryptFileDevice probe(sourcePath, holder->password(), holder->salt());
        stored = probe.open(QIODevice::ReadOnly);
    }
    // The source first: a source that cannot be read leaves no empty target.
    QFile source(sourcePath);
    if (!source.open(QIODevice::ReadOnly)) {
        logger.error(this) << "cannot open file with plain mode " << sourcePath;
        return;
    }
    // A file already in the stored form (or any file of a plain store) is
    // copied as it is, never over a file that is there; any other one is
    // encrypted into the target. Either way through the file device, which
    // tells a full disk.
    CryptFileDevice target(
        destinationPath, stored ? QByteArray() : holder->password(), stored ? QByteArray() : holder->salt());
    // If a stored file's destination already exists, NewOnly makes the open fail, and the return
    // below leaves that file untouched.
    if (!target.open(QIODevice::WriteOnly | (stored ? QIODevice::NewOnly : QIODevice::Truncate))) {
        logger.error(this) << "cannot open the copy" << destinationPath << ":" << target.errorString();
        return;
    }
    bool copied = true;
    while (copied && !source.atEnd()) {
        const QByteArray chunk = source.read(kCopyChunkSize);
        // An empty read before the end means a read error and stops the loop, as does a short
        // write. A file of 2,000,000 bytes takes chunks of 819200, 819200 and 361600; an empty one
        // skips the loop and succeeds as an empty copy.
        copied = !chunk.isEmpty() && target.write(chunk) == chunk.size();
    }
    // flush() stands first so that it runs even after a failed loop; data still buffered may fail
    // to reach the disk only at this point.
    copied = target.flush() && copied;
    target.close();
    if (!copied) {
        // Half a file is no copy: the caller learns it failed and finds nothing.
        logger.error(this) << "cannot copy into encrypted file " << destinationPath;
        QFile::remove(destinationPath);
        return;
    }
    Utils::setOk(ok, true);
}

QString Manager::copyFileToStorage(const QString &sourcePath, bool *ok)
{
    const QString path = Utils::newStorageFilePath();
    copyFileEncrypted(sourcePath, path, ok);
    // The path is returned even when the copy failed, so the caller must check ok before using it.
    return path;
}

QString Manager::storeFile(const QString &sourcePath, bool *ok)
{
    return copyFileToStorage(sourcePath, ok);
}

bool Manager::resetMigrationFlags()
{
    const bool result = callerStore()->setDbMigrated(0);
    // The files flag is reset only if the first call succeeded; otherwise that failure is the
    // result.
    return result ? callerStore()->setFilesMigrated(0) : result;
}

QSet<int> Manager::failedLogins(int profileId) const
{
    // A profile without an entry gives an empty set.
    return m_failedLogins.value(profileId);
}

void Manager::clearFailedLogins(int profileId, const QSet<int> &directions)
{
    auto it = m_failedLogins.find(profileId);
    if (it == m_failedLogins.end())
        return;
    // Only the given directions are cleared. From {0, 1}, clearing {1} leaves {0}; clearing {0}
    // next empties the set, and the entry is dropped so that no empty sets pile up in the map.
    it->subtract(directions);
    if (it->isEmpty())
        m_failedLogins.erase(it);
}
