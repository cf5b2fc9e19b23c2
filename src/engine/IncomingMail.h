#pragma once

#include "DownloadRecords.h"
#include "FileUtils.h"
#include "KeyStore.h"
#include "MessageRows.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>

class DbManager;
class MimeMessage;
class NamedLogger;

// Routines shared by the workers that file incoming mail (the receiver, the
// decryption retry and the imports). Each logs under its caller's logger, with the
// caller's signature and object.
namespace IncomingMail {

struct Caller
{
    const NamedLogger &logger;
    const char *signature;
    const void *context;
};

// The account's key store as its key manager holds it; loaded (with the
// key-store password provider when needed) and handed back to the manager
// when it is not loaded yet. *ok is false when the account has no key manager
// or the store cannot be loaded.
KeyStore keyStoreFor(int profileId, const QString &userName, const QString &password, const Caller &caller, bool *ok);

// The id of the account's folder whose sender rule equals the address in the
// sender text exactly, or 0 (none, or the read failed).
int customFolderIdForSender(DbManager *db, int profileId, const QString &sender, const Caller &caller);

// Appends the message's To, Cc and Bcc entries as parsed and its attachment
// files (inline images first, paths relative to the files folder) to *rows;
// *files (may be null) receives the stored files the attachment rows point at.
void appendRecipientAndAttachmentRows(MessageRows *rows, const MimeMessage &message, QStringList *files);

// Whether the sender text's address is on the blocked senders list.
bool isBlockedSender(DbManager *db, const QString &sender);

// The rows that file a downloaded and parsed message as unread inbox mail of
// its account: the message (remote content blocked; a generated Message-ID
// when it has none; spam when the parser says so or the sender is
// blacklisted; with a null db only the parser's word counts, the caller looks
// the sender up), its To, Cc and Bcc entries as parsed, its attachment files
// (inline images first, paths relative to the files folder) and the download
// record of its server uid. *files receives the stored files the rows point
// at, *correspondents the sender and recipients without duplicates (either
// may be null).
MessageRows receivedMessageRows(
    DbManager *db, const MimeMessage &message, QStringList *files = nullptr, QStringList *correspondents = nullptr);

// Puts files on disk and says which could not be, and why (by default
// FileUtils::syncToDisk).
using FileSync = std::function<FileUtils::SyncResult(const QStringList &paths)>;

// The rule of every path that stores mail with files of its own (the
// receiver, the decryption retry, the mailbox and the archive import): no
// row may point at a file before the file is on disk. filesOf holds, for
// each message of one commit, the files its rows point at; the result is the
// indexes of the messages whose files are not on disk for certain, in
// ascending order: they must not be stored. The files go to disk all at once
// (`batch`, when given, is that sync already made). A message whose file that
// sync could not open (it may have met another message's trouble, the
// open-file limit) gets a second try alone. A sync that reported an error
// gets none: the error is reported once, and a second sync would pass over
// data that never reached the disk.
QList<int> notOnDisk(
    const QList<QStringList> &filesOf, const FileSync &sync = FileSync(), const FileUtils::SyncResult *batch = nullptr);

// The raw (still encrypted) file that a decrypt-failed download row names: the
// stored path when it is absolute and exists, else the file of that name in
// the account's data folder.
QString rawFilePath(int profileId, const QString &mimeFile);

// The raw download a stored message is kept as, when its rows are not the
// whole message: one too large to be shown, or the placeholder of one that
// could not be decrypted. path is empty when the download row names a file
// that is not there (or lies outside the account's folder): the message
// cannot be had whole any more.
struct KeptRawFile
{
    enum Kind { None, TooLarge, Undecryptable };
    Kind kind = None;
    QString path;
};
KeptRawFile keptRawFile(DbManager *db, int emailId);
// The same for a message's download row already read.
KeptRawFile keptRawFile(int profileId, const Uuid &row);

// The rows that file a message which could not be decrypted as a
// placeholder of the account (sender "unknown", a text that says so, the
// account's address as its recipient), remote content blocked; its download
// row is marked decrypt-failed and names the raw file the retry reads.
MessageRows decryptFailedRows(int profileId, const QString &accountAddress, const QString &uuid,
    const QString &mimeFile, const QDateTime &receivedDate, const QDateTime &sendingDate);

// A message as a refusal names it: "from <sender>, "<subject>"" (the parts
// that are known; empty when neither is).
QString messageDescription(const QString &from, const QString &subject);
// The same for a header block as far as it arrived (the service's encrypted
// wrapper names no sender, and its subject is not the message's).
QString headerDescription(const QByteArray &headerBlock);
// A size as a refusal names it: "600 bytes", "12 KB", "1.0 MB", "5.0 GB".
QString sizeText(qint64 bytes);
// A description (above) with the size the message's server announced, for a
// message cut off far past it: "from <sender>, "<subject>", announced as
// 600 bytes".
QString withAnnouncedSize(const QString &description, qint64 announced);
// What the user is told of a refused download: which account, which message
// (sender and subject, size, as known; for one cut off far past the size its
// server announced, that size and where it was cut off), why, and whether a
// later check asks for it again.
QString refusalText(const QString &account, const DownloadRecords::RefusedDownload &refusal);

} // namespace IncomingMail
