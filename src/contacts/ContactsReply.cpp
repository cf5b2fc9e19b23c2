/*
 * Takes a finished reply's body, releases the reply and hands back the parsed JSON.
 */
#include "ContactsReply.h"

#include "NamedLogger.h"

#include <QJsonDocument>
#include <QNetworkReply>

bool readContactsReply(QNetworkReply *reply, const NamedLogger &logger, QJsonDocument *document)
{
    const QByteArray body = reply->readAll();
    logger.debug() << "reply error string: " << reply->errorString();
    reply->deleteLater();

    QJsonParseError error;
    *document = QJsonDocument::fromJson(body, &error);
    // A network error is only logged; the body alone decides the result.
    return error.error == QJsonParseError::NoError;
}
