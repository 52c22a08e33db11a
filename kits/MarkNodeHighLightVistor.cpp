/*
 * Tints named geodes in models as the database pager reads them, and leaves the visitor in reader
 * options where the "nodemark" loader can find it. The name set sits behind a shared pointer to a
 * const set: writers build a new set and swap the pointer under the mutex, while a visit takes one
 * snapshot and reads it without the lock. Visiting a PagedLOD renames its child files to the
 * pseudo extension, so cells read later pass through the same loader and visitor.
 */
#include "kits/MarkNodeHighLightVistor.h"

#include "util/ModelHighLight.h"

#include <osg/Notify>
#include <osg/UserDataContainer>
#include <osgDB/FileNameUtils>

namespace GeovelaUtil {

namespace {

const osg::Vec4f kHighLightColour(1.0f, 0.0f, 0.5f, 0.5f);
const char* const kPseudoExtension = "nodemark";

}  // namespace

MarkNodeHighLightVistor::MarkNodeHighLightVistor()
    : osg::NodeVisitor(osg::NodeVisitor::TRAVERSE_ALL_CHILDREN),
      _names(std::make_shared<const std::set<std::string>>())
{
}

MarkNodeHighLightVistor::MarkNodeHighLightVistor(const MarkNodeHighLightVistor& rhs,
                                                 const osg::CopyOp& copyop)
    : osg::Object(rhs, copyop), osg::NodeVisitor(rhs, copyop), found(rhs.found),
      _names(rhs.names())
{
}

// rhs's names are read under rhs's lock before this object's lock is taken, so the two mutexes are
// never held together.
MarkNodeHighLightVistor& MarkNodeHighLightVistor::operator=(const MarkNodeHighLightVistor& rhs)
{
    if (this != &rhs) {
        Names names = rhs.names();
        found = rhs.found;
        std::lock_guard<std::mutex> lock(_namesMutex);
        _names = std::move(names);
    }
    return *this;
}

MarkNodeHighLightVistor::Names MarkNodeHighLightVistor::names() const
{
    std::lock_guard<std::mutex> lock(_namesMutex);
    return _names;
}

// "tile.osgb" becomes "tile.osgb.nodemark"; a name already ending in the pseudo extension is left
// as it is, so visiting twice adds no second suffix.
void MarkNodeHighLightVistor::apply(osg::PagedLOD& node)
{
    for (unsigned int i = 0; i < node.getNumFileNames(); ++i) {
        const std::string& name = node.getFileName(i);
        if (!name.empty() && osgDB::getLowerCaseFileExtension(name) != kPseudoExtension)
            node.setFileName(i, name + "." + kPseudoExtension);
    }
    // Goes through the Node overload, which just traverses, so children already loaded below the
    // PagedLOD are visited too.
    apply(static_cast<osg::Node&>(node));
}

void MarkNodeHighLightVistor::apply(osg::Geode& node)
{
    // One snapshot for the whole test, so a replacement made meanwhile does not change this
    // geode's outcome.
    const Names set = names();
    if (set->count(node.getName())) {
        setModelHighLight(&node, kHighLightColour);
        OSG_NOTICE << "Group child name " << node.getName() << std::endl;
        found = true;
    }
    traverse(node);
}

void MarkNodeHighLightVistor::apply(osg::Node& node)
{
    traverse(node);
}

void MarkNodeHighLightVistor::addHighlightNodeNames(const std::set<std::string>& names)
{
    // The new set is built outside the lock, which only guards the pointer swap.
    auto replacement = std::make_shared<const std::set<std::string>>(names);
    std::lock_guard<std::mutex> lock(_namesMutex);
    _names = std::move(replacement);
}

void MarkNodeHighLightVistor::addHighlightNodeName(const std::string& name)
{
    std::lock_guard<std::mutex> lock(_namesMutex);
    // Copies the current set and adds to the copy; visits still holding the old snapshot are
    // unaffected.
    auto grown = std::make_shared<std::set<std::string>>(*_names);
    grown->insert(name);
    _names = std::move(grown);
}

void MarkNodeHighLightVistor::setHighlightByFile(const std::string&)
{
}

void MarkNodeHighLightVistor::printElement()
{
    OSG_NOTICE << "print element..." << std::endl;
    for (const std::string& name : *names())
        OSG_NOTICE << name << std::endl;
}

std::set<std::string> MarkNodeHighLightVistor::getHighlightNodeNames() const
{
    return *names();
}

void setHighLightVistor(osgDB::Options* options, MarkNodeHighLightVistor* visitor)
{
    if (!options)
        return;

    osg::ref_ptr<osg::UserDataContainer> container;
    // A shallow clone of the old container, so options copied earlier keep the container they
    // already point to.
    if (const osg::UserDataContainer* old = options->getUserDataContainer())
        container = osg::clone(old, osg::CopyOp::SHALLOW_COPY);
    else
        container = new osg::DefaultUserDataContainer();
    // getUserObjectIndex returns the object count when no object has the name, which ends the
    // loop; every earlier entry under the key is removed.
    for (unsigned int i = container->getUserObjectIndex(kHighLightVistorKey);
         i < container->getNumUserObjects();
         i = container->getUserObjectIndex(kHighLightVistorKey)) {
        container->removeUserObject(i);
    }
    if (visitor) {
        // The visitor is renamed to the key, because the container finds user objects by name.
        visitor->setName(kHighLightVistorKey);
        container->addUserObject(visitor);
    }
    options->setUserDataContainer(container.get());

    if (visitor)
        options->setPluginData(kHighLightVistorKey, visitor);
    else
        options->removePluginData(kHighLightVistorKey);
}

osg::ref_ptr<MarkNodeHighLightVistor> getHighLightVistor(const osgDB::Options* options)
{
    if (!options)
        return nullptr;
    const osg::UserDataContainer* container = options->getUserDataContainer();
    if (!container)
        return nullptr;
    // Only a visitor the options hold a reference to is trusted; a bare plug-in data pointer
    // could outlive its object.
    const unsigned int i = container->getUserObjectIndex(kHighLightVistorKey);
    if (i >= container->getNumUserObjects())
        return nullptr;
    return dynamic_cast<MarkNodeHighLightVistor*>(
        const_cast<osg::Object*>(container->getUserObject(i)));
}

}  // namespace GeovelaUtil
