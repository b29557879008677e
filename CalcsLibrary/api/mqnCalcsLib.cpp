// The exported C interface of the pricing library: thin wrappers over the engine.
#include "api/mqnExport.h"
