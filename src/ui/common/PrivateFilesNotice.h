#pragma once

// What the start-up walk could not make private (FileUtils::
// restrictUserFoldersToOwner), told to the user once, with how to mend it.

#include "FileUtils.h"

#include <QString>

class QWidget;

// The text of the notice: which of the client's files stay open to other
// users of the computer, why, and what the user can do; baseFolder is the
// folder the commands name. Empty when there is nothing to tell.
QString filesNotMadePrivateText(const FileUtils::NotPrivate &notPrivate, const QString &baseFolder);
// Shows that text in a warning box (UserPrompt) for the per-user base folder
// (Utils::baseDir); nothing when there is nothing to tell.
void warnOfFilesNotMadePrivate(QWidget *parent, const FileUtils::NotPrivate &notPrivate);
