/*
 * Carries the two texts of one blocked sender as plain values; neither is derived from the other
 * here, so code that changes one sets the other itself.
 */
#pragma once

#include "DbEntity.h"

#include <QString>

// A blocked sender (table spam_address): normalised and as typed.
class SpamAddress : public DbEntity
{
public:
    SpamAddress();
    SpamAddress(const QString &email, const QString &emailOriginal);

    QString email() const { return m_email; }
    void setEmail(const QString &email) { m_email = email; }
    QString emailOriginal() const { return m_emailOriginal; }
    void setEmailOriginal(const QString &emailOriginal) { m_emailOriginal = emailOriginal; }

private:
    QString m_email;
    QString m_emailOriginal;
};
