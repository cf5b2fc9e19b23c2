#pragma once

class NamedLogger;
class QUrl;
class QWebView;
class QWidget;

// What a window showing received mail in a web view does the same way for
// its page: remote content, and the image and link actions of the page's
// context menu. Log lines go to the window's own logger.
namespace MessageViewActions {

// Blocks or allows the remote content of the shown message through the
// page's message network access manager (a warning when it has none).
void setRemoteContentBlocked(QWebView *view, bool blocked, const NamedLogger &logger, const void *context);

// The user's "Show" on a page with blocked remote content: stores that the
// shown message (the view's "emailId") and every other message of the page
// whose remote content held the page back (its "blockedEmailIds") may load
// it. false, with an error logged and nothing more stored, when one of them
// cannot be read.
bool allowRemoteContent(QWebView *view, const NamedLogger &logger, const void *context);

// A copy in the inline folder, under a new unique name, of the picture at url
// as the view's page shows it: read through the page's network access, so
// only a file the page serves (a stored part of the messages it shows) is
// copied, decrypted; an empty URL for any other file or for a remote URL.
QUrl copyShownImage(QWebView *view, const QUrl &url, const NamedLogger &logger, const void *context);

// Opens a copy (copyShownImage) of the image the page's "open image" action names.
void openImage(QWebView *view, const NamedLogger &logger, const void *context);

// Asks where to save the image the page's "save image" action names and
// copies it there (through copyShownImage), replacing a file the save dialog
// confirmed.
void saveImage(QWidget *parent, QWebView *view, const NamedLogger &logger, const void *context);

// Puts the link the page's "copy link" action names on the clipboard.
void copyLink(QWebView *view);

} // namespace MessageViewActions
