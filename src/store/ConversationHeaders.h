#pragma once

// The conversation headers a start before saved in the store (see
// DbManager::saveConversationHeaders).
namespace ConversationHeaders {

// Reads them, for every account that has them, into the workspaces the
// connections of the store share, with the states of the account's rows
// that a grouping reads after a change, on a connection of its own: a start
// runs it on a thread while the window is made, so that the first grouping
// of an account finds them read (it would read them itself otherwise).
void readSaved();

} // namespace ConversationHeaders
