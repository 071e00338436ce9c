#include "support/formtranslation.h"
