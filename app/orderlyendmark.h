// How a supervised agent tells its supervisor that it ended in order: the supervisor names a
// file in the environment, removes it before each start, and the agent writes it as the last
// thing it does. An exit code alone cannot say so: a process killed under wine reports 0.
#pragma once

#include <QString>

namespace OrderlyEndMark {

constexpr char environmentName[] = "VDS_ORDERLY_END_FILE";

// The agent's side, last in main: writes the named file, when one is named.
void writeIfAsked(int exitCode);
// The supervisor's side.
void clear(const QString &fileName);
bool isSet(const QString &fileName);

} // namespace OrderlyEndMark
