#pragma once

#include <QCompleter>
#include <QStringList>
#include <QStringListModel>

// The completer of the recipient fields: it filters its own candidate list
// (address-book entries and group names) for the entry being typed and adds
// guessed mail domains once an "@" has been typed.
class CustomCompleter : public QCompleter
{
    Q_OBJECT

public:
    explicit CustomCompleter(const QStringList &words, QObject *parent = nullptr);
    ~CustomCompleter() override;

    // Refills the model with the candidates the entry starts a word of (at the
    // start, after a blank or after "<"), then the domain guesses, and opens
    // the popup.
    void update(const QString &entry);

    // The built-in mail domains of the guesses, the service's own first.
    static QStringList mailDomains();

private:
    QStringList m_list;
    QStringListModel m_model;
};
