#include "ProgressDialog.h"

ProgressDialog::ProgressDialog(QWidget *parent)
    : QProgressDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    setObjectName(QStringLiteral("ProgressDialog"));
    setAttribute(Qt::WA_DeleteOnClose);
    setCancelButton(nullptr);
    setRange(0, 0);
    setModal(true);
    // QProgressDialog shows itself after minimumDuration once a value is set;
    // this one is shown and closed by its owner only.
    setMinimumDuration(INT_MAX);
    reset();
}
