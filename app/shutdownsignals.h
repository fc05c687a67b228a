// Lets the platform's polite termination request (SIGTERM, SIGINT, SIGHUP on Linux) end the event
// loop, so the window's shutdown order runs (unsubscribe, close code 1000) instead of an
// abrupt end.
#pragma once

void quitOnTerminationRequest();
