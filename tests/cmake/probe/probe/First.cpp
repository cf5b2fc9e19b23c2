#include "First.h"
