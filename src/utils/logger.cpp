#include "utils/logger.hpp"
