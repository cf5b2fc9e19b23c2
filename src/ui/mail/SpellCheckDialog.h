#pragma once

#include <QDialog>

namespace Ui {
class SpellCheckDialog;
}

// Edits the dictionary folder and the user's own word list.
class SpellCheckDialog : public QDialog
{
    Q_OBJECT
public:
    explicit SpellCheckDialog(QWidget *parent = nullptr);
    ~SpellCheckDialog() override;

    // Whether the word list was changed (and, after OK, rewritten).
    bool userWordsChanged() const { return m_userWordsChanged; }

public slots:
    void changeDictionaryPath();
    void addUserWord();
    void removeUserWord();
    void saveSettings();

private:
    Ui::SpellCheckDialog *ui;
    bool m_userWordsChanged = false;
};
