#pragma once

#include "IncomingMail.h"
#include "MimeMessage.h"

#include <QDateTime>
#include <QString>

class QIODevice;

// A message that the store keeps as its raw download only (too large to be
// shown, unreadable, or not decryptable: IncomingMail::KeptRawFile), as an account-data
// archive carries it: the message as it was received, after a first line
// that says what it is kept as and how many archive fields follow it
// (MimeMessage::archiveFields), e.g.
//     X-Norvane-Kept: too-large; fields=3
// The import takes those lines off again and reads the rest as any message:
// one the parser cannot take is kept as its raw file again, so that "Save
// Message" gives the same bytes back. The lines are outside input: nothing
// of them is taken until all of them are read.
namespace KeptMessageFile {

// What the message is kept as: its rows say which (the text of one too
// large to be shown or of one the MIME library cannot read, the placeholder
// of one that could not be decrypted).
enum class Kind { None, TooLarge, Unreadable, Undecryptable };
Kind kindOf(const IncomingMail::KeptRawFile &kept, const QString &storedText);

// Writes the archive file `target` for the raw file at rawPath; the archive
// fields are those of `fields`; the file is its owner's alone from its
// first byte. False (logged, no file) when the raw file cannot be read or
// the target written.
bool write(const QString &rawPath, Kind kind, const MimeMessage &fields, const QString &target);

struct Header
{
    Kind kind = Kind::None;
    // The file begins with a kept-message line that cannot be read (an
    // unknown kind, a field count past the bound, fewer archive field lines
    // than it says): kind is None, and the file is no ordinary message
    // either.
    bool unreadable = false;
    QString uuid;
    int emailType = 0;
    QDateTime receivedDate;
    bool favorite = false;
    MimeMessage::ReadMark readMark = MimeMessage::ReadMark::Unknown;
};

// Reads the leading lines of an archive file open at its start. kind is None
// for an ordinary message file (the device is then at its start) and for one
// whose kept-message line cannot be read (unreadable; at an undefined place);
// otherwise the device is left at the first byte of the raw message.
Header read(QIODevice *file);

} // namespace KeptMessageFile
