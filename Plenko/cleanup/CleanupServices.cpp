// The tune-up service the application state owns; its declaration is all it has yet.
#include "Optimizer.h"
