#pragma once
#include <cmath>

#include "sql/platform/floating_literals.h"
