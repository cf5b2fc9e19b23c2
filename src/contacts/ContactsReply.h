#pragma once

class NamedLogger;
class QJsonDocument;
class QNetworkReply;

// Reads a web source's finished contacts reply: logs its error string on the
// source's logger, schedules the reply for deletion and parses its body.
// False when the body is no JSON document (the source then delivers
// contactParseErrorText()).
bool readContactsReply(QNetworkReply *reply, const NamedLogger &logger, QJsonDocument *document);
