#include "support/language.h"
