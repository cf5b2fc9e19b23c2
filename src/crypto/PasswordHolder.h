#pragma once

#include <QByteArray>
#include <QString>

// The application password and its salt, and during a password change the
// previous pair, so that every reader of stored files gets the right key
// material. Also reads and writes the checker file that proves the password.
class PasswordHolder
{
public:
    static PasswordHolder *instance();

    // A holder of its own, independent of the process-wide one.
    PasswordHolder();

    void setPassword(const QByteArray &password);
    void beginPasswordChange();

    // Key material for stored files: the previous pair while a change is in progress.
    QByteArray password() const;
    QByteArray salt() const;
    QByteArray currentPassword() const { return m_currentPassword; }
    QByteArray currentSalt() const { return m_currentSalt; }
    QByteArray previousPassword() const { return m_previousPassword; }
    QByteArray previousSalt() const { return m_previousSalt; }

    // The previous password (and its salt) as a start loads it while a
    // change waits for its re-keying (loadPreviousPassword,
    // loadSavedPassword); no change is in progress in this process.
    void setPreviousPassword(const QByteArray &password);

    bool checkPassword(const QByteArray &candidate) const;
    // Whether the candidate is the password in force (the current one), as
    // this holder has it; never for an empty candidate. Compared in a time
    // that does not tell how much of it was right.
    bool isCurrentPassword(const QByteArray &candidate) const;
    bool initPasswordChecker(const QByteArray &password) const;
    bool createPasswordChecker();
    bool loadPreviousPassword();
    bool savePasswordToDisk();
    bool loadSavedPassword();
    // The re-keying that needed the previous password has finished: it
    // leaves the holder and the checker, which keeps its form (saved or
    // protected) and its key. False only when the checker could not be
    // written; a checker that holds no previous password is not touched.
    bool dropPreviousPassword();

    // The first 8 bytes of the Keccak-256 digest of the password; empty for an empty password.
    static QByteArray deriveSalt(const QByteArray &password);
    static QString checkerPath();

    // The mark "password_changed" of settings.ini: a change of the
    // application password waits for the re-keying of the store. The start
    // keeps loading the previous password while it is set; only the
    // re-keying clears it, once it has finished.
    static bool isPasswordChangePending();
    static bool clearPasswordChangePending();

private:
    bool checkerDefaults(QByteArray *password, QByteArray *salt) const;
    bool protectedFormKey(QByteArray *password, QByteArray *salt) const;

    QByteArray m_currentPassword;
    QByteArray m_currentSalt;
    QByteArray m_previousPassword;
    QByteArray m_previousSalt;
    bool m_changeInProgress = false;
};
