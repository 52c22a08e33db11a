#include <osgEarth/Registry>

namespace osgEarth {

Registry* Registry::instance()
{
    // Never destroyed: drivers unloading at exit and late pager threads may still ask for it.
    static Registry* registry = [] {
        Registry* r = new Registry();
        r->ref();
        return r;
    }();
    return registry;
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
