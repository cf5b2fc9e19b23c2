#pragma once

#include <QObject>
#include <QString>

// Asynchronous look-up of an account holder's first and last name in the
// registry. Lives on its owner's thread and needs its event loop; several
// look-ups may run at once and are told apart by the name they answer.
class RegistryManager : public QObject
{
    Q_OBJECT
public:
    explicit RegistryManager(QObject *parent = nullptr);

    void requestAccountName(const QString &name);

signals:
    // A name the reply does not carry is a null text; a name given empty is
    // an empty (not null) one.
    void requestAccountNameFinished(QString firstName, QString lastName, QString name);
    void requestAccountNameError(QString error);

private slots:
    void handleRegistryReply();
};
