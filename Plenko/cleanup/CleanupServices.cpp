// The clean-up services the application state owns; their declarations are all they have yet.
#include "Maintenance.h"
#include "Optimizer.h"
