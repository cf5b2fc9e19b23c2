/*
 * Fills an account box and selects in it by the account id stored with each entry, so the box has
 * to be filled before chooseAccount() can find anything.
 */
#include "AccountChoice.h"

#include "Manager.h"

#include <QComboBox>
#include <QIcon>

void fillAccountChoice(QComboBox *box)
{
    for (const Profile &profile : Manager::instance()->profilesList())
        box->addItem(QIcon(), profile.email(), profile.id());
}

void chooseAccount(QComboBox *box, int profileId)
{
    const int index = box->findData(profileId, Qt::UserRole);
    if (index >= 0)
        box->setCurrentIndex(index);
}
