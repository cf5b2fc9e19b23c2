/*
 * Holds the fields behind QxtMailMessage; the QSharedData base supplies the reference count for
 * copy-on-write.
 */
#pragma once

#include <QByteArray>
#include <QSharedData>
#include <QString>
#include <QStringList>

class QxtMailMessagePrivate : public QSharedData
{
public:
    QStringList to;
    QStringList cc;
    QStringList bcc;
    QString sender;
    QString contentFile;
    QByteArray key;
};
