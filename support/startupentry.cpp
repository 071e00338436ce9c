#include "support/startupentry.h"
