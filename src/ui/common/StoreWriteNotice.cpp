/*
 * Decides whether a refused store change is told to the user, and with which words. The kind of
 * change is looked at first, then damage, then a full disk, and the first case that fits ends the
 * function. s_toldFullTimes is shared by all callers, so one window's box about a full disk also
 * silences the next window's until the disk fills anew.
 */
#include "StoreWriteNotice.h"

#include "StoreDamage.h"
#include "StoreSpace.h"
#include "UserPrompt.h"

#include <QCoreApplication>

namespace {

// The time the disk filled that a box told last.
unsigned long long s_toldFullTimes = 0;

QString tr(const char *text)
{
    return QCoreApplication::translate("StoreWriteNotice", text);
}

} // namespace

void tellStoreWriteFailed(QWidget *parent, const QString &text)
{
    // A caller that names no kind of change is taken to report one the user asked for.
    tellStoreWriteFailed(parent, StoreChange::Asked, text);
}

void tellStoreWriteFailed(QWidget *parent, StoreChange change, const QString &text)
{
    const QString full = tr("Not enough free disk space: free some space on the disk and try again.");
    // Handled ahead of the silent returns below, since each of these tries needs an answer. Damage
    // is tested before a full disk because freeing space would not help a damaged store.
    if (change == StoreChange::KeptForRetry) {
        QString told = text + QLatin1Char(' ') + tr("Please try again.");
        if (StoreDamage::found()) {
            told = text + QStringLiteral("\n\n") + tr("The store was found damaged: nothing more is stored in it.");
        } else if (StoreSpace::full()) {
            // Said here: no other box tells this time of the full disk again.
            s_toldFullTimes = StoreSpace::fullTimes();
            told = text + QStringLiteral("\n\n") + full;
        }
        UserPrompt::instance()->warning(parent, QCoreApplication::applicationName(), told);
        return;
    }
    if (StoreDamage::found())
        return;
    if (StoreSpace::full()) {
        const unsigned long long times = StoreSpace::fullTimes();
        // With fullTimes at 1 and s_toldFullTimes at 0 the box is shown and 1 is noted; further
        // refusals at 1 stay silent, and a count of 2 is told again.
        if (times == s_toldFullTimes)
            return;
        // Noted before the box opens, so a refusal that arrives while it is on screen finds this
        // time already told.
        s_toldFullTimes = times;
        UserPrompt::instance()->warning(parent, QCoreApplication::applicationName(),
            change == StoreChange::OnItsOwn ? text
                : text.isEmpty()            ? tr("Not enough free disk space: the change could not be stored. Free "
                                                            "some space on the disk and try again.")
                                            : text + QStringLiteral("\n\n") + full);
        return;
    }
    // The disk is not full and no damage was found, so there is no cause to name for a change the
    // user never asked for.
    if (change == StoreChange::OnItsOwn)
        return;
    UserPrompt::instance()->warning(parent, QCoreApplication::applicationName(),
        !text.isEmpty()
            ? text
            : QCoreApplication::translate("StoreWriteNotice", "The change could not be stored. Please try again."));
}

void tellStoreCheckRecordUnwritten(QWidget *parent, const QString &recordPath)
{
    UserPrompt::instance()->warning(parent, QCoreApplication::applicationName(),
        tr("The record of the store file's checks could not be written:\n\n%1\n\nWithout it the program cannot "
           "keep track of when the store file is to be checked. Make sure that its folder can be written to and that "
           "the disk has free space.")
            .arg(recordPath));
}
