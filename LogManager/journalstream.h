// Whether a standard stream is connected to the systemd journal: the service manager names the
// stream it connected in JOURNAL_STREAM ("<device>:<inode>"), and a stream redirected since then
// no longer matches it.
#pragma once

#include <QByteArray>

// fd is 1 or 2; journalStream is the value of JOURNAL_STREAM (empty when unset).
bool isJournalStream(int fd, const QByteArray &journalStream);
