#pragma once

// Shared by the address-book dialog tests: the engine facade on a fresh store
// of the test's own HOME, address books and contacts put in through it, and a
// raw connection for the rows a test must break.

#include "DbManager.h"
#include "Manager.h"
#include "PasswordHolder.h"
#include "SqlCipherDriver.h"

#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <QtTest>

namespace AddressBookFixture {

inline Manager *&startedManager()
{
    static Manager *started = nullptr;
    return started;
}

// The manager with its store open (made once per test executable).
inline Manager *manager()
{
    Manager *&started = startedManager();
    if (!started) {
        PasswordHolder::instance()->setPassword(QByteArray());
        Manager *made = Manager::instance();
        QSignalSpy spy(made, &Manager::started);
        if (!spy.wait(20000))
            qFatal("the engine facade did not start");
        started = made;
    }
    return started;
}

// Stops the background threads and closes the store.
inline void shutDown()
{
    delete startedManager();
    startedManager() = nullptr;
}

inline int addBook(const QString &name, bool collected = false)
{
    AddressBook book;
    book.setName(name);
    book.setIsCollected(collected);
    if (!manager()->addAddressBook(&book) || book.id() <= 0)
        qFatal("cannot add the address book %s", qPrintable(name));
    return book.id();
}

inline int addContact(int bookId, const QString &emailHome)
{
    Contact contact;
    contact.setAddressBookId(bookId);
    contact.setEmailHome(emailHome);
    if (!manager()->addContact(&contact) || contact.id() <= 0)
        qFatal("cannot add the contact %s", qPrintable(emailHome));
    return contact.id();
}

// Removes every book (their contacts and groups go with them).
inline void clearBooks()
{
    for (const AddressBook &book : manager()->addressBookList())
        manager()->removeAddressBook(book.id());
}

// Runs one statement on the store's file through a connection of its own.
inline bool runOnStore(const QString &sql)
{
    const QString name = QUuid::createUuid().toString();
    bool ok = false;
    {
        registerSqlCipherDriver();
        QSqlDatabase db = QSqlDatabase::addDatabase(DbManager::driverName(), name);
        db.setPassword(QString());
        db.setDatabaseName(DbManager::dbFilePath(QStringLiteral("db.dat")));
        if (db.open()) {
            QSqlQuery query(db);
            ok = query.exec(sql);
            if (!ok)
                qWarning() << sql << query.lastError().text();
            query.finish();
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

} // namespace AddressBookFixture
