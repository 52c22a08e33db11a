// skyvue-fixturegen OUTDIR: writes the sample building (cell files and "building.osgb").
#include "support/ModelFixtures.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
        return 2;
    }
    const std::string path = skyvue::test::writeSampleBuilding(argv[1]);
    if (path.empty()) {
        std::fprintf(stderr, "could not write the sample building into %s\n", argv[1]);
        return 1;
    }
    std::printf("%s\n", path.c_str());
    return 0;
}
