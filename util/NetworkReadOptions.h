#pragma once

#include <osg/ref_ptr>
#include <osgDB/Options>

#include <string>

namespace GeovelaUtil {

// Reads of models, images and earth files by URL through osgDB take the time-outs that their
// option string names (OSG's names for its network reader, which the registry's network reader
// honours). These name the utility settings' time-outs (SKYVUE_HTTP_CONNECT_TIMEOUT,
// SKYVUE_HTTP_TIMEOUT), so such reads stay bounded by them whichever network reader serves.

// optionString with the curl reader's connection and transfer time-outs added; time-outs that
// the text already names are kept.
std::string withNetworkTimeouts(const std::string& optionString);

// A copy of options (new options when null) whose option string carries the time-outs. The
// copy shares everything else (file cache, plug-in data, path lists) with the original.
osg::ref_ptr<osgDB::Options> networkReadOptions(const osgDB::Options* options);

// The same for the osgDB registry's options, or new options when the registry has none.
osg::ref_ptr<osgDB::Options> registryReadOptions();

}  // namespace GeovelaUtil
