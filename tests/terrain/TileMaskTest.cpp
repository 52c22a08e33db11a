#include "TerrainTestTiles.h"

#include <gtest/gtest.h>
