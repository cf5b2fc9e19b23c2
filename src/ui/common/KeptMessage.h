#pragma once

class QWidget;

// The whole received form of a message whose text the windows cannot show
// (too large to be shown, or of a structure that cannot be read), which the
// message's text tells the user to keep with "Save Message". One home for the
// viewer's toolbar, the preview pane and the message list's context menu.
namespace KeptMessage {

// Whether the message has its received form kept, so "Save Message" is offered.
bool isKept(int emailId);
// Asks where to save the received form (an .eml file named after the
// subject) and copies it there; a failed copy is told in a warning.
void save(QWidget *parent, int emailId);

} // namespace KeptMessage
