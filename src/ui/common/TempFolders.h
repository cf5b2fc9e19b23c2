#pragma once

// The private temporary folders of the copies the windows make: decrypted
// attachments opened with another program and the pictures of the editor.

#include <QString>

// The private folder of the temporary copies: <temp>/<application name>,
// created 0700. Empty (and logged) when it cannot be made ours: an existing
// entry that is a symbolic link, not a folder, or owned by someone else.
QString appTempDirPath();
// <app temp>/attachments/, created when missing; empty when refused.
QString attachmentsTempDirPath();
// attachmentsTempDirPath() + the stored file name of the relative path + "/";
// creates nothing.
QString attachmentTempDirPath(const QString &relativePath);
// attachmentTempDirPath() + safeFileName(shown name).
QString attachmentTempFilePath(const QString &relativePath, const QString &name);
// <app temp>/inline/, created when missing; empty when refused.
QString inlineTempDirPath();
// inlineTempDirPath() + the file name of the path, with "." + suffix when it has none.
QString inlineTempFilePath(const QString &filePath, const QString &suffix);
// inlineTempDirPath() + a new uuid + "." + suffix.
QString uniqueInlineTempFilePath(const QString &suffix);
