// Definition is a plain record; this unit makes its header stand alone.
#include "tessaly/definition.h"
