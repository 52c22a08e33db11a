/*
 * Registers the earth-file reader-writer under "earth", with a factory making a new reader-writer.
 */
#include "globe_drivers/GlobeDriverRegistration.h"
#include "globe_drivers/earth/ReaderWriterEarth.h"

extern const GlobeDriverRegistration earthFileRegistration = {
    "earth", []() -> osgDB::ReaderWriter* { return new ReaderWriterEarth; }};
