#include <osgEarth/Registry>

namespace osgEarth {

Registry* Registry::instance()
{
    static osg::ref_ptr<Registry> registry = new Registry();
    return registry.get();
}

Registry::Registry() : _uidGen(0), _defaultOptions(new osgDB::Options())
{
}

UID Registry::createUID()
{
    return _uidGen.fetch_add(1);
}

osgDB::Options* Registry::cloneOrCreateOptions(const osgDB::Options* options) const
{
    const osgDB::Options* source = options ? options : _defaultOptions.get();
    return static_cast<osgDB::Options*>(source->clone(osg::CopyOp::SHALLOW_COPY));
}

}  // namespace osgEarth
