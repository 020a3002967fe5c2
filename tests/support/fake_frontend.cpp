#include "tests/support/fake_frontend.h"
