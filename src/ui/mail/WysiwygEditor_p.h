#pragma once

#include <QString>

// text as a JavaScript string literal (double-quoted, JSON-escaped, and with
// the two line separators escaped, which older script engines refuse raw).
QString jsStringLiteral(const QString &text);

// text with "&", "<" and ">" written as entities.
QString escapeHtmlText(const QString &text);
