#include "journalstream.h"

// There is no journal on Windows.
bool isJournalStream(int, const QByteArray &)
{
    return false;
}
