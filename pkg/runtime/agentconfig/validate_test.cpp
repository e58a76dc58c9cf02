#include <gtest/gtest.h>

#include "pkg/runtime/agentconfig/agentconfig.hpp"
