#include "shutdownsignals.h"

// A GUI-subsystem program on Windows gets no console signals; it ends with its process.
void quitOnTerminationRequest()
{
}
