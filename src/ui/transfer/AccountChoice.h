#pragma once

// The account box of the export and import wizards' first pages.

class QComboBox;

// Every account by its address, its id as the item's data.
void fillAccountChoice(QComboBox *box);
// Chooses the account with this id; another id changes nothing.
void chooseAccount(QComboBox *box, int profileId);
