#pragma once

#include <QStringList>

class DbManager;
class NamedLogger;
class Pop3ProtocolManager;
class Profile;

// A POP3 session, not yet started, that removes the uids from the account's
// incoming server in the given mode, configured from the account's stored
// settings and pinned like every session of the account. Null when the
// settings cannot be read (an ERROR line on the caller's logger), when damage
// was found (ServerDeletion::deletionsAllowed: the server's copies may be the
// last intact ones; a run stops before its next deletion once it is) or when the
// account is a service account without its HomeBridge's certificate (logged
// naming `caller`). The session takes its turn with the account's other POP3
// sessions (Pop3ProtocolManager::setOneSessionPerAccount), and a refused
// login posts AuthErrorEvent (incoming). The caller connects, owns and starts
// the session.
Pop3ProtocolManager *newPop3DeleteRun(DbManager *db, const Profile &profile, const QStringList &uids, int mode,
    const NamedLogger &logger, const void *context, const char *caller);
