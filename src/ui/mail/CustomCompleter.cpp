#include "CustomCompleter.h"

#include "Utils.h"

#include <QRect>
#include <QRegularExpression>

CustomCompleter::CustomCompleter(const QStringList &words, QObject *parent)
    : QCompleter(parent)
    , m_list(words)
{
    setModel(&m_model);
}

CustomCompleter::~CustomCompleter() = default;

QStringList CustomCompleter::mailDomains()
{
    return { Utils::mailDomain(), QStringLiteral("gmail.com"), QStringLiteral("yahoo.com"),
        QStringLiteral("outlook.com"), QStringLiteral("hotmail.com"), QStringLiteral("aol.com"),
        QStringLiteral("icloud.com"), QStringLiteral("mail.com"), QStringLiteral("gmx.com"),
        QStringLiteral("yandex.com"), QStringLiteral("protonmail.com") };
}

void CustomCompleter::update(const QString &entry)
{
    // The typed text is matched literally: "a.b" or "user+tag" must not turn
    // into an expression of their own.
    const QRegularExpression pattern(QStringLiteral("(\\s|<|^)%1.*").arg(QRegularExpression::escape(entry)),
        QRegularExpression::CaseInsensitiveOption);
    QStringList matches;
    for (const QString &word : qAsConst(m_list)) {
        if (pattern.match(word).hasMatch())
            matches << word;
    }

    const int at = entry.indexOf(QLatin1Char('@'));
    if (at >= 0 && entry.size() >= 2) {
        const QString head = entry.left(at + 1);
        for (const QString &domain : mailDomains()) {
            QString guess = head + domain;
            if (guess.contains(QLatin1String(" <")))
                guess += QLatin1Char('>');
            if (!matches.contains(guess) && guess.contains(entry))
                matches << guess;
        }
    }

    m_model.setStringList(matches);
    // The model is filtered already: an empty prefix shows all of it (and
    // gives the completion model a current row again after the reset).
    setCompletionPrefix(QString());
    complete(QRect());
}
