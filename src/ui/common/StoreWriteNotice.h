#pragma once

#include <QString>

class QWidget;

// How a change that the store refused came about.
enum class StoreChange {
    Asked, // the user made it or asked for it
    OnItsOwn, // the window made it for the user (the read mark of a message shown)
    // The user asked for it in a window that keeps it for another try (the
    // composer's Send and Save): each try is the user's, and each is told.
    KeptForRetry,
};

// A change the user made in a window that the store refused is told, never
// only logged (the statement's error is logged where it ran): the caller
// keeps showing what is stored, so the user sees that nothing changed and
// can do it again. One box per action, through the prompt; `text` names
// what was not stored, else a change is meant.
//
// The cause is told rather than a retry asked for where a retry cannot
// help: after damage was found in the store nothing is told here (the
// damage notice said once that nothing more is stored); while the disk is
// full, one box says so each time the disk fills, and none after it. A
// change the window made on its own is told only for a full disk, with
// `text` saying what is kept meanwhile.
//
// A change kept for another try is told at every try, `text` (what was not
// stored, one or more whole sentences) followed by its cause: a full disk,
// a damaged store, or else a request to try again.
void tellStoreWriteFailed(QWidget *parent, const QString &text = QString());
void tellStoreWriteFailed(QWidget *parent, StoreChange change, const QString &text = QString());

// The record beside the store that says when a start checks the whole store
// file could not be written (StoreCheckSchedule hands on the first failure
// of the session, with the record's path).
void tellStoreCheckRecordUnwritten(QWidget *parent, const QString &recordPath);
