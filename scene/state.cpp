// The one process-wide scene state, in its initial values.
#include "state.h"

SceneState scene;
