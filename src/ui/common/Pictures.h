#pragma once

// Registers the compiled-in pictures (":/images/" for the editor, ":/res/images/"
// for the windows). Static libraries drop resource initialisers nobody
// references, so every window that shows a picture calls this first; calls
// after the first do nothing.
void initPictures();
