/*
 * Offers and saves the received form of a message through the Manager, which finds it by the
 * message's id. The windows first ask isKept, then call save.
 */
#include "KeptMessage.h"

#include "Email.h"
#include "FileNames.h"
#include "Manager.h"
#include "StartFolders.h"
#include "UserPrompt.h"

#include <QApplication>

namespace KeptMessage {

bool isKept(int emailId)
{
    // Ids of 0 and below are answered without asking the Manager.
    return emailId > 0 && !Manager::instance()->keptRawFile(emailId).isEmpty();
}

void save(QWidget *parent, int emailId)
{
    bool ok = false;
    const Email email = Manager::instance()->emailRow(emailId, &ok);
    // A subject can contain path separators, so it is made a plain file name before it joins the
    // start path.
    QString name = safeFileName(email.subject().trimmed());
    if (name.isEmpty())
        name = QApplication::translate("ReadMailForm", "message");
    const QString target
        = UserPrompt::instance()->saveFileName(parent, QApplication::translate("ReadMailForm", "Save Message"),
            startPath(StartFolder::Downloads, name + QStringLiteral(".eml")),
            QApplication::translate("ReadMailForm", "Mail Messages (*.eml);;All Files (*.*)"));
    // An empty path means the dialog was left without a choice, which needs no warning.
    if (target.isEmpty())
        return;
    if (!Manager::instance()->saveRawMessage(emailId, target))
        UserPrompt::instance()->warning(parent, QApplication::applicationName(),
            QApplication::translate("ReadMailForm", "The message could not be saved to %1.").arg(target));
}

} // namespace KeptMessage
