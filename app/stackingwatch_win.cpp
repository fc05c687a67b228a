// Windows keeps a topmost window above the others itself: nothing to watch.
#include "stackingwatch.h"

std::unique_ptr<StackingWatch> StackingWatch::create()
{
    return nullptr;
}
