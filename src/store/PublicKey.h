#pragma once

#include "DbEntity.h"

#include <QByteArray>

// One recipient's RSA public key (PEM) kept with an outgoing message (table public_key).
class PublicKey : public DbEntity
{
public:
    PublicKey();

    int emailId() const { return m_emailId; }
    void setEmailId(int emailId) { m_emailId = emailId; }
    QByteArray keyPem() const { return m_keyPem; }
    void setKeyPem(const QByteArray &keyPem) { m_keyPem = keyPem; }

private:
    int m_emailId = 0;
    QByteArray m_keyPem;
};
