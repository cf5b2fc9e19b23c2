/*
 * Links only when moc has generated the body of the signal.
 */
#include "First.h"

int main()
{
    First first;
    emit first.fired();
    return 0;
}
