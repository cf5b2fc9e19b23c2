/*
 * Builds a signature, either empty with id 0 or filled.
 */
#include "Signature.h"

Signature::Signature()
    : DbEntity(0)
{
}

Signature::Signature(int id, const QString &name, const QString &html)
    : DbEntity(id)
    , m_name(name)
    , m_html(html)
{
}
