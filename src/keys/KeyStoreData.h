#pragma once

#include "Key.h"

#include <QList>
#include <QString>
#include <QStringList>

// The shared data of one account's key store. Every KeyStore handle of the
// account holds a reference to it; it is guarded by KeyStore::mutex().
struct KeyStoreData
{
    QString name; // the normalised account address
    QString userName; // the address as given to the first load
    QString password; // the key-store password
    QList<Key> keys; // newest first
    // Raw texts of keys that could not be opened, written back on every save.
    QStringList corruptedKeys;
    // Unloaded: handles still holding this data count as not loaded.
    bool discarded = false;
    // The account's file could not be read or parsed completely: it is never
    // written over; the next save sets it aside first.
    bool fileUnread = false;
};
