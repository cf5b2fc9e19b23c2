/*
 * Pairs a signature's name with its HTML, both kept exactly as given. The three-argument
 * constructor makes a complete entry under a known id.
 */
#pragma once

#include "DbEntity.h"

#include <QString>

// A signature as HTML (table signatures).
class Signature : public DbEntity
{
public:
    Signature();
    Signature(int id, const QString &name, const QString &html);

    QString name() const { return m_name; }
    void setName(const QString &name) { m_name = name; }
    QString html() const { return m_html; }
    void setHtml(const QString &html) { m_html = html; }

private:
    QString m_name;
    QString m_html;
};
