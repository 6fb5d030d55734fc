#include "CommandSupport.h"
