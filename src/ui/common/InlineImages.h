#pragma once

// Copies of pictures into the editor's inline folder.

#include <QUrl>

class QIODevice;

// Copies a local image into the inline folder (a fresh unique name, or one
// named after the source); the copy's URL, or an empty URL.
QUrl copyImageToTempDir(const QUrl &url, bool uniqueName);
// The same for a picture read from an opened device, always under a new
// unique name.
QUrl copyImageToTempDir(QIODevice *source);
