#pragma once

#include "ConnectionSettings.h"

#include <QList>
#include <QString>

class QWidget;

// The one way the windows store a new account password (the login-failed
// dialog and the authentication page): Manager::storeAccountPassword, and a
// failure said to the user, who keeps the previous password.
namespace NewAccountPassword {

// True when the password is stored in the rows (and the key store follows).
bool store(QWidget *parent, int profileId, const QList<ConnectionSettings> &rows, const QString &password);

} // namespace NewAccountPassword
