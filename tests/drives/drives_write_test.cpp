#include "support/drives_fixture.h"
