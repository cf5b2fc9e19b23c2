#pragma once

#include <QString>

// Makes received HTML safe to show in a message page. The text is parsed as a
// browser would parse it (HTML5, through gumbo) and written out again from an
// allow-list: elements that run code, load other documents or change the page
// (script, iframe, object, embed, form, meta, base, link, svg, ...) are
// dropped with their content, every attribute outside the list (on* handlers
// among them) is dropped, and URL attributes keep only plain schemes
// (http, https, mailto, cid, and image data for pictures): javascript:,
// vbscript: and the like are removed. Unknown but harmless elements keep their
// content without the tag. The result is always well formed, so a tag or
// attribute left open in one piece of HTML cannot reach into the next one.
class HtmlSanitizer
{
public:
    // A whole page: "<html><head>...</head><body ...>...</body></html>",
    // the head keeping only its style sheets.
    static QString sanitize(const QString &html);
    // The content of the body only, for HTML inserted into another page
    // (a quoted message, a conversation).
    static QString sanitizeFragment(const QString &html);
    // Each piece sanitised on its own, then joined: the HTML parts of one
    // message.
    static QString sanitizeParts(const QStringList &parts);

    // True when the URL may stay in an attribute: a relative URL, or one of
    // the allowed schemes. Pictures (src, background) also take cid:, file:
    // (the page's network manager serves only stored files) and data: images.
    static bool isSafeUrl(const QString &url, bool picture);
    // True when a style sheet or style attribute holds nothing that could
    // run code (expression(), javascript: URLs, bindings).
    static bool isSafeStyle(const QString &css);
};
