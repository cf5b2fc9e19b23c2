#include "UserPrompt.h"

#include <QMessageBox>

namespace {

class MessageBoxPrompt : public UserPrompt
{
public:
    void warning(QWidget *parent, const QString &title, const QString &text) override
    {
        QMessageBox::warning(parent, title, text, QMessageBox::Ok);
    }
    void information(QWidget *parent, const QString &title, const QString &text) override
    {
        QMessageBox::information(parent, title, text, QMessageBox::Ok);
    }
    bool question(QWidget *parent, const QString &title, const QString &text) override
    {
        return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton)
            == QMessageBox::Yes;
    }
};

} // namespace

UserPrompt::~UserPrompt() = default;

UserPrompt *UserPrompt::standard()
{
    static MessageBoxPrompt prompt;
    return &prompt;
}
