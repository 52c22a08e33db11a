// libFuzzer target for the texts configurations are read from: earth files (XML) and cache
// metadata (JSON). The first byte picks the form.
#include "tests/fuzz/FuzzCheck.h"

#include <osgEarth/Config>
#include <osgEarth/XmlUtils>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The tree as XML keeps it: attributes come back in name order, values lose surrounding
// spaces, and an element's own text beside child elements is not written.
osgEarth::Config xmlForm(const osgEarth::Config& conf)
{
    osgEarth::Config out(conf.key(), osgEarth::trim(conf.value()));
    // Text survives beside children only when they can all be attributes.
    std::set<std::string> keys;
    bool attributes = true;
    for (const osgEarth::Config& c : conf.children())
        attributes = attributes && c.isSimple() && keys.insert(c.key()).second;
    if (!attributes)
        out.setValue("");
    std::vector<osgEarth::Config> children;
    for (const osgEarth::Config& c : conf.children())
        children.push_back(xmlForm(c));
    std::stable_sort(children.begin(), children.end(),
                     [](const osgEarth::Config& a, const osgEarth::Config& b) { return a.key() < b.key(); });
    for (const osgEarth::Config& c : children)
        out.add(c);
    return out;
}

void checkXml(const std::string& text)
{
    std::istringstream in(text);
    osg::ref_ptr<osgEarth::XmlDocument> doc = osgEarth::XmlDocument::load(in);
    if (!doc.valid())
        return;
    // What was read, stored and read again is the same tree.
    std::stringstream stored;
    doc->store(stored);
    osg::ref_ptr<osgEarth::XmlDocument> again = osgEarth::XmlDocument::load(stored);
    FUZZ_CHECK(again.valid());
    FUZZ_CHECK(xmlForm(again->getConfig()) == xmlForm(doc->getConfig()));
}

void checkJson(const std::string& text)
{
    osgEarth::Config conf("meta");
    if (!conf.fromJSON(text))
        return;
    // The JSON form is stable once written.
    const std::string json = conf.toJSON();
    osgEarth::Config back("meta");
    FUZZ_CHECK(back.fromJSON(json));
    FUZZ_CHECK(back.toJSON() == json);
    FUZZ_CHECK(back.toJSON(true).size() >= json.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::uint8_t mode = takeLeading<std::uint8_t>(data, size);
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (mode & 1)
        checkJson(text);
    else
        checkXml(text);
    return 0;
}
