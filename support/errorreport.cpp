#include "support/errorreport.h"
