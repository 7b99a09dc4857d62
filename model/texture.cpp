// Not built yet.
#include "internal.h"
