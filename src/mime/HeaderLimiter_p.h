#pragma once

#include <QByteArray>

// Bounds the header blocks that mimetic reads from one message text.
//
// mimetic grows a header field's buffer in small steps, so the time to read
// a field rises with the square of its length; it searches boundaries with a
// method that slows with their length, and it descends into nested parts by
// recursion. A received message is outside input, so before mimetic reads it
// the text goes through here: the text is walked the way mimetic's parser
// walks it (header blocks, multipart boundaries, attached messages), and a
// header block that passes a limit is written anew from the fields mimetic
// would have read, cut to the limits. A text within every limit comes back
// as it is, without a copy.
class HeaderLimiter
{
public:
    // One header field (name and value as read) keeps at most this many bytes.
    static constexpr int FieldLimit = 64 * 1024;
    // The fields of one header block together; past it only the first field
    // of each name that the reader uses is kept (its content type, sender,
    // subject, ...), so that the message keeps its parts and its meaning.
    static constexpr int BlockLimit = 256 * 1024;
    // Longest multipart boundary (RFC 2046 allows 70 characters); a part with
    // a longer one is read as not multipart.
    static constexpr int BoundaryLimit = 70;
    // Parts nested deeper than this are read as not multipart.
    static constexpr int DepthLimit = 64;

    struct Report
    {
        int fieldsCut = 0; // fields kept with their value cut to FieldLimit
        int fieldsDropped = 0; // fields dropped (name over FieldLimit, or past BlockLimit)
        int typesDropped = 0; // Content-Type fields dropped (boundary too long, nesting too deep)
        // Headers written anew, nothing dropped, so that a one-byte body
        // before a boundary does not make mimetic fail (see the walk).
        int headerEndsRewritten = 0;
        // The bytes the walk looked at (a header block read again counts
        // again): its work, for tests and benchmarks.
        qint64 bytesWalked = 0;
        bool any() const { return fieldsCut + fieldsDropped + typesDropped + headerEndsRewritten > 0; }
    };

    // The limits in force; the fuzz target sets small ones to reach every cut.
    struct Limits
    {
        int field = FieldLimit;
        int block = BlockLimit;
        int boundary = BoundaryLimit;
        int depth = DepthLimit;
    };

    // The text as mimetic may read it, with what was cut in *report.
    static QByteArray limit(const QByteArray &text, Report *report = nullptr);
    static QByteArray limit(const QByteArray &text, Report *report, const Limits &limits);
};
