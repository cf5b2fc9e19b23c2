/*
 * Parses received HTML into a gumbo tree and writes new markup from that tree, so no tag of the
 * input is copied through as it stood. The public entry points go through run(), which owns the
 * tree and hands its document node to a Writer. The Writer walks the tree with a stack of its own
 * and decides by name lists which elements and attributes it writes; URL and style values are put
 * to isSafeUrl() and isSafeStyle() first. Text is escaped on the way out, except inside a style
 * element, whose sheet was checked before it was opened.
 */
#include "HtmlSanitizer.h"

#include <QByteArray>
#include <QSet>
#include <QStringList>
#include <QVector>

#include <gumbo.h>

namespace {

// Elements written out with their allowed attributes.
const QSet<QByteArray> &keptElements()
{
    // Names are in lower case, as tagName() gives them. html, head and body are left out because
    // write() puts those tags out itself; met anywhere else they lose their tag and keep their
    // content. A style element listed here must still pass styleIsSafe().
    static const QSet<QByteArray> set { "a", "abbr", "acronym", "address", "area", "article", "aside", "b", "bdi",
        "bdo", "big", "blockquote", "br", "caption", "center", "cite", "code", "col", "colgroup", "dd", "del",
        "details", "dfn", "div", "dl", "dt", "em", "figcaption", "figure", "font", "footer", "h1", "h2", "h3", "h4",
        "h5", "h6", "header", "hgroup", "hr", "i", "img", "ins", "kbd", "li", "main", "map", "mark", "nav", "ol", "p",
        "pre", "q", "rp", "rt", "ruby", "s", "samp", "section", "small", "span", "strike", "strong", "style", "sub",
        "summary", "sup", "table", "tbody", "td", "tfoot", "th", "thead", "time", "tr", "tt", "u", "ul", "var", "wbr" };
    return set;
}

// Elements dropped together with everything inside them: they run code,
// load other documents, send data or change how the page is read.
const QSet<QByteArray> &droppedElements()
{
    // openElement() asks this list before keptElements(). A name in neither list loses only its
    // tag while its content is still written, so an element whose content must go too has to stand
    // here.
    static const QSet<QByteArray> set { "script", "iframe", "frame", "frameset", "noframes", "object", "embed",
        "applet", "param", "form", "input", "button", "select", "textarea", "option", "optgroup", "datalist", "keygen",
        "isindex", "meta", "base", "link", "title", "noscript", "noembed", "template", "video", "audio", "source",
        "track", "canvas", "dialog", "menu", "menuitem", "portal", "xmp", "plaintext" };
    return set;
}

// Elements that take no end tag. They are looked up after keptElements(), so a name added here
// must stand there as well to be written.
const QSet<QByteArray> &voidElements()
{
    static const QSet<QByteArray> set { "area", "br", "col", "hr", "img", "wbr" };
    return set;
}

// Presentational attributes kept as they are.
const QSet<QByteArray> &plainAttributes()
{
    // These are taken on any written element, body included, and their values are escaped but not
    // checked. An attribute that holds a URL, a style or a script does not belong here.
    static const QSet<QByteArray> set { "abbr", "align", "alink", "alt", "axis", "bgcolor", "border", "cellpadding",
        "cellspacing", "char", "charoff", "class", "clear", "color", "colspan", "compact", "coords", "datetime", "dir",
        "face", "frame", "headers", "height", "hspace", "lang", "link", "media", "name", "noshade", "nowrap", "open",
        "reversed", "rowspan", "rules", "scope", "shape", "size", "span", "start", "summary", "text", "title", "type",
        "usemap", "valign", "value", "vlink", "vspace", "width" };
    return set;
}

bool isPictureAttribute(const QByteArray &name)
{
    return name == "src" || name == "background";
}

bool isLinkAttribute(const QByteArray &name)
{
    return name == "href" || name == "cite";
}

// A null pointer gives a null string, which the callers append or check as empty text.
QString fromPiece(const char *text)
{
    return text ? QString::fromUtf8(text) : QString();
}

// Appends text so that a parser reads the same characters back. A double quote is replaced only in
// attributes, since writeAttributes() puts each value between double quotes; in running text it
// ends nothing.
void appendEscaped(QString &out, const QString &text, bool attribute)
{
    out.reserve(out.size() + text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '&':
            out += QLatin1String("&amp;");
            break;
        case '<':
            out += QLatin1String("&lt;");
            break;
        case '>':
            out += QLatin1String("&gt;");
            break;
        case '"':
            if (attribute)
                out += QLatin1String("&quot;");
            else
                out += c;
            break;
        case 0xA0:
            out += QLatin1String("&nbsp;");
            break;
        default:
            out += c;
        }
    }
}

// A style sheet is raw text: markup in it ("<script>", a closing tag in
// another form) is not markup there, but it could become markup wherever the
// sheet is read in another context. Style sheets need no "<": such a sheet
// is dropped.
bool styleTextHasMarkup(const QString &css)
{
    return css.contains(QLatin1Char('<'));
}

// Serves one run: m_out only grows, so a second write() on the same object would follow the first
// result.
class Writer
{
public:
    explicit Writer(bool fragment)
        : m_fragment(fragment)
    {
    }

    // Takes the document node. A fragment is the content of body alone, without body's own
    // attributes; a page keeps them. A page always gets a head and a body, empty when the tree has
    // none, and attributes of the html element are not written.
    QString write(const GumboNode *root)
    {
        const GumboNode *start = root;
        if (m_fragment) {
            start = findBody(root);
            if (!start)
                return QString();
            writeChildren(start);
            return m_out;
        }
        const GumboNode *html = findChild(root, "html");
        const GumboNode *head = html ? findChild(html, "head") : nullptr;
        const GumboNode *body = html ? findChild(html, "body") : nullptr;
        m_out += QLatin1String("<html><head>");
        if (head)
            writeChildren(head);
        m_out += QLatin1String("</head><body");
        if (body)
            writeAttributes(body);
        m_out += QLatin1Char('>');
        if (body)
            writeChildren(body);
        m_out += QLatin1String("</body></html>");
        return m_out;
    }

private:
    // One open element of the walk.
    struct Frame
    {
        const GumboNode *node;
        // Index of the child to visit next; it is moved on before that child is opened.
        unsigned next;
        // End tag written once the children are done; empty for the starting node and for elements
        // whose own tag is left out.
        QString close;
    };

    // The lower-case name, as the lists need it. gumbo has no name for a tag it does not know, so
    // that one is cut out of the source text, where it keeps the sender's case: a tag written as
    // FooBar gives foobar.
    static QByteArray tagName(const GumboNode *node)
    {
        const GumboElement &element = node->v.element;
        if (element.tag != GUMBO_TAG_UNKNOWN)
            return QByteArray(gumbo_normalized_tagname(element.tag));
        GumboStringPiece piece = element.original_tag;
        gumbo_tag_from_original_text(&piece);
        return QByteArray(piece.data, int(piece.length)).toLower();
    }

    // A template has a node type of its own but uses the same element member of the union.
    static bool isElement(const GumboNode *node)
    {
        return node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE;
    }

    static const GumboNode *findChild(const GumboNode *parent, const char *name)
    {
        // The document node keeps its children in another union member than an element does.
        const GumboVector &children
            = parent->type == GUMBO_NODE_DOCUMENT ? parent->v.document.children : parent->v.element.children;
        for (unsigned i = 0; i < children.length; ++i) {
            const auto *child = static_cast<const GumboNode *>(children.data[i]);
            if (isElement(child) && tagName(child) == name)
                return child;
        }
        return nullptr;
    }

    static const GumboNode *findBody(const GumboNode *root)
    {
        const GumboNode *html = findChild(root, "html");
        return html ? findChild(html, "body") : nullptr;
    }

    // For element and template nodes only; the walk puts no other kind on its stack.
    static const GumboVector &childrenOf(const GumboNode *node) { return node->v.element.children; }

    // Writes the attributes that one of the checks accepts. The plain list is asked first, so a
    // name in it never reaches the URL or style checks; a name that no branch knows is left out.
    void writeAttributes(const GumboNode *node)
    {
        const GumboVector &attributes = node->v.element.attributes;
        for (unsigned i = 0; i < attributes.length; ++i) {
            const auto *attribute = static_cast<const GumboAttribute *>(attributes.data[i]);
            if (attribute->attr_namespace != GUMBO_ATTR_NAMESPACE_NONE)
                continue;
            const QByteArray name = QByteArray(attribute->name).toLower();
            const QString value = fromPiece(attribute->value);
            bool keep = false;
            if (plainAttributes().contains(name))
                keep = true;
            else if (name == "style")
                keep = HtmlSanitizer::isSafeStyle(value);
            else if (isPictureAttribute(name))
                keep = HtmlSanitizer::isSafeUrl(value, true);
            else if (isLinkAttribute(name))
                keep = HtmlSanitizer::isSafeUrl(value, false);
            if (!keep)
                continue;
            m_out += QLatin1Char(' ');
            m_out += QLatin1String(name);
            m_out += QLatin1String("=\"");
            // URLs lose the blanks at both ends, which isSafeUrl() does not count at the start
            // either. Other values, such as alt texts, keep theirs.
            appendEscaped(m_out, isPictureAttribute(name) || isLinkAttribute(name) ? value.trimmed() : value, true);
            m_out += QLatin1Char('"');
        }
    }

    // Writes the node's children and everything below them, without
    // recursion, so that deeply nested mail cannot exhaust the stack.
    void writeChildren(const GumboNode *parent)
    {
        QVector<Frame> stack;
        stack.append({ parent, 0, QString() });
        while (!stack.isEmpty()) {
            // This reference points into the stack's storage. openElement() may append and move
            // that storage, so top must not be used after that call.
            Frame &top = stack.last();
            const GumboVector &children = childrenOf(top.node);
            if (top.next >= children.length) {
                m_out += top.close;
                stack.removeLast();
                continue;
            }
            const auto *child = static_cast<const GumboNode *>(children.data[top.next++]);
            // A style element's text is raw: a browser decodes no character references there, so
            // escaping would change a selector with a child combinator.
            const bool inStyle = isElement(top.node) && top.node->v.element.tag == GUMBO_TAG_STYLE;
            switch (child->type) {
            case GUMBO_NODE_TEXT:
            case GUMBO_NODE_WHITESPACE:
            case GUMBO_NODE_CDATA:
                if (inStyle)
                    m_out += fromPiece(child->v.text.text);
                else
                    appendEscaped(m_out, fromPiece(child->v.text.text), false);
                break;
            case GUMBO_NODE_ELEMENT:
            case GUMBO_NODE_TEMPLATE:
                openElement(child, stack);
                break;
            default:
                break; // comments and the document type
            }
        }
    }

    // Writes the start tag and pushes a frame; the loop in writeChildren() then writes the
    // children and the end tag. Returning without a frame leaves out everything below the node.
    void openElement(const GumboNode *node, QVector<Frame> &stack)
    {
        // svg and math carry their own script and link elements.
        if (node->v.element.tag_namespace != GUMBO_NAMESPACE_HTML)
            return;
        const QByteArray name = tagName(node);
        if (droppedElements().contains(name))
            return;
        if (name == "style" && !styleIsSafe(node))
            return;
        // A link inside a link (left by the parser's recovery) would be read
        // back as two links after each other: only the outer one is kept.
        if (!keptElements().contains(name) || (name == "a" && insideLink(stack))) {
            // html, head and body met again, or an unknown element: its
            // content without the tag.
            stack.append({ node, 0, QString() });
            return;
        }
        m_out += QLatin1Char('<');
        m_out += QLatin1String(name);
        writeAttributes(node);
        m_out += QLatin1Char('>');
        // No frame, so neither an end tag nor children follow.
        if (voidElements().contains(name))
            return;
        stack.append({ node, 0, QStringLiteral("</%1>").arg(QLatin1String(name)) });
    }

    // The stack holds the whole chain of ancestors. Links are known by their end tag, so one that
    // was left without a tag does not count.
    static bool insideLink(const QVector<Frame> &stack)
    {
        for (const Frame &frame : stack) {
            if (frame.close == QLatin1String("</a>"))
                return true;
        }
        return false;
    }

    // The pieces are joined before the check, since a refused word could be split between two text
    // nodes. Any other kind of child refuses the sheet; an empty sheet passes.
    static bool styleIsSafe(const GumboNode *node)
    {
        QString css;
        const GumboVector &children = childrenOf(node);
        for (unsigned i = 0; i < children.length; ++i) {
            const auto *child = static_cast<const GumboNode *>(children.data[i]);
            if (child->type == GUMBO_NODE_TEXT || child->type == GUMBO_NODE_WHITESPACE)
                css += fromPiece(child->v.text.text);
            else
                return false;
        }
        return HtmlSanitizer::isSafeStyle(css) && !styleTextHasMarkup(css);
    }

    bool m_fragment;
    QString m_out;
};

QString run(const QString &html, bool fragment)
{
    // Must outlive the tree: gumbo's nodes point into this buffer, and tagName() reads unknown
    // names from it.
    const QByteArray utf8 = html.toUtf8();
    GumboOptions options = kGumboDefaultOptions;
    options.max_errors = 0; // the parse errors are not read
    GumboOutput *output = gumbo_parse_with_options(&options, utf8.constData(), size_t(utf8.size()));
    if (!output)
        return QString();
    // The tree is outside input: should the walk over it throw, the markup
    // is shown as text rather than the program ending.
    QString result;
    try {
        result = Writer(fragment).write(output->document);
    } catch (const std::exception &) {
        result = html.toHtmlEscaped();
    }
    // Reached after a caught exception too, so the tree is freed either way. It takes the same
    // options because they carry the matching deallocator.
    gumbo_destroy_output(&options, output);
    return result;
}

} // namespace

QString HtmlSanitizer::sanitize(const QString &html)
{
    return run(html, false);
}

QString HtmlSanitizer::sanitizeFragment(const QString &html)
{
    return run(html, true);
}

// Two parts give two whole pages one after the other; an empty list gives an empty string.
QString HtmlSanitizer::sanitizeParts(const QStringList &parts)
{
    QString joined;
    for (const QString &part : parts)
        joined += sanitize(part);
    return joined;
}

// Joins the URL as a browser would, takes the scheme before the first colon and compares it with
// the lists. With a tab after "java", "javascript:x" is cleaned to ten letters and a colon at
// index 10, and its scheme is refused.
bool HtmlSanitizer::isSafeUrl(const QString &url, bool picture)
{
    // Browsers skip leading blanks and controls and ignore tabs and line
    // breaks anywhere in a URL ("java\tscript:").
    QString cleaned;
    cleaned.reserve(url.size());
    for (const QChar c : url) {
        // A space inside the URL is kept; it is no scheme character, so it ends the search below.
        if (c.unicode() > 0x20)
            cleaned += c;
        else if (c != QLatin1Char('\t') && c != QLatin1Char('\n') && c != QLatin1Char('\r') && !cleaned.isEmpty())
            cleaned += c;
    }
    int colon = -1;
    // A scheme starts with a letter. "img/a:b" stops at the slash, index 3, and counts as
    // relative; ":x" has its colon at 0, and the empty scheme is refused.
    for (int i = 0; i < cleaned.size(); ++i) {
        const QChar c = cleaned.at(i);
        if (c == QLatin1Char(':')) {
            colon = i;
            break;
        }
        const bool schemeChar = (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            || (i > 0 && c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            || (i > 0 && (c == QLatin1Char('+') || c == QLatin1Char('-') || c == QLatin1Char('.')));
        if (!schemeChar)
            break;
    }
    if (colon < 0)
        return true; // relative: no scheme ends before the first "/", "?" or "#"
    const QString scheme = cleaned.left(colon).toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        return true;
    // Links are decided here: mailto and ftp pass only for links, the schemes further down only
    // for pictures.
    if (!picture)
        return scheme == QLatin1String("mailto") || scheme == QLatin1String("ftp");
    if (scheme == QLatin1String("cid") || scheme == QLatin1String("file"))
        return true;
    if (scheme == QLatin1String("data")) {
        // The media type runs to the first semicolon or comma: "data:image/png;base64,AAAA" gives
        // "image/png". An absent type, as in "data:,x", or one not listed, such as image/svg+xml,
        // is refused.
        const QString type = cleaned.mid(colon + 1).section(QLatin1Char(';'), 0, 0).section(QLatin1Char(','), 0, 0);
        static const QStringList images { QStringLiteral("image/png"), QStringLiteral("image/gif"),
            QStringLiteral("image/jpeg"), QStringLiteral("image/jpg"), QStringLiteral("image/webp"),
            QStringLiteral("image/bmp") };
        return images.contains(type.trimmed().toLower());
    }
    return false;
}

bool HtmlSanitizer::isSafeStyle(const QString &css)
{
    // Comments, escapes and blanks removed, as a CSS reader would join them.
    QString flat;
    flat.reserve(css.size());
    for (int i = 0; i < css.size(); ++i) {
        const QChar c = css.at(i);
        if (c == QLatin1Char('/') && i + 1 < css.size() && css.at(i + 1) == QLatin1Char('*')) {
            const int end = css.indexOf(QLatin1String("*/"), i + 2);
            // A comment without an end takes the rest of the text; only what came before it is
            // compared.
            if (end < 0)
                break;
            // Stands on the closing slash; the loop's increment steps past it.
            i = end + 1;
            continue;
        }
        if (c.isSpace() || c == QLatin1Char('\\') || c.unicode() < 0x20)
            continue;
        flat += c.toLower();
    }
    // Compared with the flattened text, so each word must be in lower case, without blanks or
    // backslashes. One match anywhere refuses the whole style.
    static const char *const unsafe[]
        = { "expression(", "javascript:", "vbscript:", "-moz-binding", "behavior:", "behaviour:", "-webkit-binding" };
    for (const char *word : unsafe) {
        if (flat.contains(QLatin1String(word)))
            return false;
    }
    return true;
}
