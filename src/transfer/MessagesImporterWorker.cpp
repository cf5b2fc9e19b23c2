#include "MessagesImporterWorker.h"

#include "AddressCollector.h"
#include "DbManager.h"
#include "DownloadRecords.h"
#include "EventBus.h"
#include "ImportServer.h"
#include "IncomingMail.h"
#include "MimeDecryptor.h"
#include "MimeManager.h"
#include "MimeParser.h"
#include "NamedLogger.h"
#include "Pop3ProtocolManager.h"
#include "Progress.h"
#include "ProgressEvent.h"

#include <QFile>
#include <QSqlDatabase>
#include <QStringList>

#include <algorithm>

static NamedLogger logger("MessagesImporterWorker");

MessagesImporterWorker::MessagesImporterWorker()
    : m_textLimit(MimeParser::MaxParsedSize)
{
    qRegisterMetaType<ConnectionSettings>("ConnectionSettings");
    qRegisterMetaType<ProtocolManager::ProtocolError>("ProtocolManager::ProtocolError");
}

MessagesImporterWorker::~MessagesImporterWorker()
{
    logger.debug(this) << "destroy worker";
    if (m_session) {
        // Deleted now: the thread may be ending, with no later turn for deleteLater().
        m_session->disconnect(this);
        m_session->disconnectFromServer();
        delete m_session;
    }
    delete m_db;
}

void MessagesImporterWorker::setConnectionSettings(const ConnectionSettings &settings)
{
    m_settings = settings;
}

void MessagesImporterWorker::stop()
{
    logger.info(this) << "Stop requested";
    m_stop.store(true);
    QMetaObject::invokeMethod(this, &MessagesImporterWorker::abortSession, Qt::QueuedConnection);
}

void MessagesImporterWorker::abortSession()
{
    if (!m_session)
        return;
    Pop3ProtocolManager *session = m_session;
    releaseSession(session);
    session->disconnectFromServer();
}

void MessagesImporterWorker::releaseSession(Pop3ProtocolManager *session)
{
    session->disconnect(this);
    session->deleteLater();
    if (m_session == session)
        m_session = nullptr;
}

bool MessagesImporterWorker::connectToDb()
{
    if (m_db)
        return true;
    logger.debug(this) << "Connecting to DB";
    m_db = new DbManager;
    if (!QSqlDatabase::database(m_db->connectionName(), false).isOpen()) {
        logger.debug(this) << "Db connection failed";
        delete m_db;
        m_db = nullptr;
        return false;
    }
    logger.debug(this) << "connected to DB";
    return true;
}

void MessagesImporterWorker::startProcessing()
{
    logger.debug(this) << "MessagesImporterWorker start processing";
    if (stopped())
        return;
    if (!connectToDb()) {
        emit error(QStringLiteral("Connection to DB has not been established"));
        // Without it the wizard would wait on its progress page for good.
        emit importFinished(false);
        return;
    }
    bool ok = false;
    m_ownServer = isAccountsOwnServer();
    // A uid means something only on the server that gave it: from the
    // account's own server, what the account holds of it is skipped; from
    // another, only what was imported from that same mailbox before.
    DownloadRecords records(m_db);
    const QStringList knownUids = m_ownServer ? records.knownUids(m_settings.profileId(), &ok)
                                              : records.importedUids(m_settings.profileId(), source(), &ok);
    if (!ok) {
        // Without them every message would be fetched and stored again.
        logger.error(this) << "Cannot read the downloaded uids of profile" << m_settings.profileId();
        emit error(QStringLiteral("Connection to DB has not been established"));
        emit importFinished(false);
        return;
    }

    m_storedInSession = 0;
    m_unstored.clear();
    auto *session = new Pop3ProtocolManager(m_settings.profileId());
    session->setHost(m_settings.host());
    session->setPort(m_settings.port());
    session->setUsername(m_settings.username());
    session->setPassword(m_settings.password());
    const int security = m_settings.connectionType();
    if (security >= 0 && security <= 2)
        session->setSecurity(security);
    session->setKnownUids(knownUids);
    session->setMode(1);
    connect(session, &Pop3ProtocolManager::messageReceived, this, &MessagesImporterWorker::processNewMessage);
    // Counted with the messages that could not be stored.
    connect(session, &Pop3ProtocolManager::messageRefused, this, [this](const QString &uid) { giveUp(uid); });
    connect(session, &Pop3ProtocolManager::progressChanged, this, &MessagesImporterWorker::progressChanged);
    connect(session, &ProtocolManager::connected, this, &MessagesImporterWorker::onConnectedToServer);
    connect(session, &ProtocolManager::disconnected, this, &MessagesImporterWorker::tryToRestart);
    connect(session, &ProtocolManager::authError, this, &MessagesImporterWorker::processAuthError);
    connect(session, &ProtocolManager::error, this, &MessagesImporterWorker::onError);
    if (m_sessionSetup)
        m_sessionSetup(session);
    m_session = session;
    session->start();
}

QString MessagesImporterWorker::source() const
{
    return DownloadRecords::mailboxSource(m_settings.host(), m_settings.port(), m_settings.username());
}

bool MessagesImporterWorker::isAccountsOwnServer()
{
    bool ok = false;
    const ConnectionSettings own = m_db->connectionSettings(m_settings.profileId(), ConnectionSettings::Incoming, &ok);
    return ok && own.host().compare(m_settings.host(), Qt::CaseInsensitive) == 0 && own.port() == m_settings.port()
        && own.username() == m_settings.username();
}

void MessagesImporterWorker::onConnectedToServer()
{
    bool ok = false;
    const QList<ImportServer> servers = m_db->importServerList(&ok);
    if (!ok) {
        logger.error(this) << "Can't read Import Servers list";
        return;
    }
    const QString host = m_settings.host();
    const bool known = std::any_of(
        servers.cbegin(), servers.cend(), [&](const ImportServer &server) { return server.host() == host; });
    if (known) {
        logger.info(this) << "The host" << host << "already exists in Db. Not added";
        return;
    }
    if (!m_db->addImportServer(host))
        logger.error(this) << "Failed adding new ImportServer to Db";
}

void MessagesImporterWorker::processNewMessage(const QString &uid, const QString &filePath)
{
    auto *session = qobject_cast<Pop3ProtocolManager *>(sender());
    if (!session)
        return;
    if (stopped()) {
        QFile::remove(filePath);
        return;
    }
    const int profileId = session->profileId();
    bool ok = false;
    const Profile profile = m_db->profile(profileId, &ok);
    if (!ok) {
        logger.error(this) << Q_FUNC_INFO << "Cannot retrieve profile from db: " << QString::number(profileId);
        QFile::remove(filePath);
        giveUp(uid);
        return;
    }

    // No key: a plain message passes unchanged, one encrypted for the
    // service is parsed as it came.
    MimeDecryptor decryptor;
    MimeManager manager;
    manager.setCopyLimit(m_textLimit);
    bool decrypted = false;
    const QString decryptedPath = manager.decryptFile(uid, filePath, &decryptor, &decrypted);

    auto *parser = new MimeParser;
    connect(parser, SIGNAL(finished(QString)), this, SLOT(mimeParserFinished()));
    parser->setAccountAddress(profile.email());
    parser->setProfileId(profileId);
    parser->setFilePath(filePath);
    if (decrypted)
        parser->setDecryptedFilePath(decryptedPath);
    parser->setSizeLimit(m_textLimit);
    // Too large to be parsed is no decryption failure: the message is stored
    // by its header with a text that says so, and keeps its download.
    parser->setEncrypted(!decrypted && !manager.isTooLarge());
    parser->setUuid(uid);
    // The download goes once the message is stored.
    parser->setKeepsStoredFile(true);
    m_keptRawFile.clear();
    parser->parse();
    // Stored or given up by now: the parser reports before parse() returns.
    if (m_keptRawFile != filePath)
        QFile::remove(filePath);
    if (decrypted)
        QFile::remove(decryptedPath);
}

void MessagesImporterWorker::mimeParserFinished()
{
    auto *parser = qobject_cast<MimeParser *>(sender());
    if (!parser)
        return;
    const MimeMessage message = parser->message();
    logger.debug(this) << "Profile id: " << QString::number(message.profileId()) << " sender email: " << message.from();
    logger.debug(this) << "mime parser finished uuid: " << message.uuid();
    parser->deleteLater();
    saveMessage(message);
}

void MessagesImporterWorker::saveMessage(const MimeMessage &message)
{
    QStringList files;
    QStringList correspondents;
    QList<MessageRows> rows { IncomingMail::receivedMessageRows(m_db, message, &files, &correspondents) };
    // A message too large to be shown keeps its download, named by its
    // download row (the viewer saves it, the cleaner removes it with the
    // message).
    if (!message.mimeFile().isEmpty()) {
        rows.first().uuid.setMimeFile(message.mimeFile());
        files << message.mimeFile();
    }
    // The other mailbox's uid is kept apart from the account's own server's
    // ids: never checked against that server, nor deleted there.
    if (!m_ownServer) {
        rows.first().importSource = source();
        rows.first().importedCopy = message.importedCopy();
    }
    auto discard = [&]() {
        for (const QString &file : qAsConst(files))
            QFile::remove(file);
        giveUp(message.uuid());
    };
    if (stopped()) {
        discard();
        return;
    }
    // The files before the rows that point at them.
    if (!IncomingMail::notOnDisk({ files }).isEmpty()) {
        logger.error(this) << Q_FUNC_INFO << "Files not on disk, message not stored" << message.uuid();
        discard();
        return;
    }
    m_db->addMessages(&rows, [&] {
        if (rows.first().email.isValid())
            AddressCollector::collect(m_db, correspondents);
    });
    const MessageRows &stored = rows.first();
    if (!stored.email.isValid()) {
        logger.error(this) << Q_FUNC_INFO << "Failed to add email to DB";
        discard();
        return;
    }
    for (const Address &address : stored.addresses) {
        if (!address.isValid())
            logger.error(this) << Q_FUNC_INFO << "Failed to add address to DB";
    }
    for (const Attachment &attachment : stored.attachments) {
        if (!attachment.isValid())
            logger.error(this) << Q_FUNC_INFO << "Failed to add attachment to DB";
    }
    ++m_storedInSession;
    m_keptRawFile = message.mimeFile();

    auto *progress = new Progress(stored.email.profileId());
    progress->setDirection(Progress::Incoming);
    progress->setValue(stored.email.id());
    progress->setState(Progress::Finished);
    // The manager takes the object over on its own thread.
    progress->moveToThread(nullptr);
    EventBus::instance()->postEvent(ProgressEvent(progress));
}

void MessagesImporterWorker::giveUp(const QString &uid)
{
    if (!uid.isEmpty())
        m_unstored.insert(uid);
}

void MessagesImporterWorker::onError(ProtocolManager::ProtocolError code)
{
    auto *session = qobject_cast<Pop3ProtocolManager *>(sender());
    if (!session)
        return;
    m_error = true;
    const QString text = ProtocolManager::errorString(code);
    logger.error(this) << "POP3 error:" << int(code) << text;
    releaseSession(session);
    if (stopped())
        return;
    emit error(text);
    emit importFinished(false);
}

void MessagesImporterWorker::processAuthError(int profileId)
{
    logger.error(this) << "Authorization error. Profile id:" << profileId;
}

void MessagesImporterWorker::tryToRestart()
{
    auto *session = qobject_cast<Pop3ProtocolManager *>(sender());
    if (!session)
        return;
    releaseSession(session);
    if (stopped())
        return;
    // What the first listing held of the messages imported before: later
    // sessions skip what this import stored as well.
    if (++m_sessions == 1)
        m_skipped = session->knownListed();
    if (!m_error && m_storedInSession > 0) {
        startProcessing();
        return;
    }
    if (m_skipped > 0)
        emit error(tr("%n message(s) of this mailbox are in the account already and were not imported again.", nullptr,
            m_skipped));
    if (!m_unstored.isEmpty()) {
        QStringList uids = m_unstored.values();
        uids.sort();
        logger.error(this) << "Messages not stored, uids:" << uids.join(QLatin1Char(' '));
        emit error(QStringLiteral("%1 message(s) could not be stored.").arg(uids.size()));
        emit importFinished(false);
        return;
    }
    emit importFinished(!m_error);
}
