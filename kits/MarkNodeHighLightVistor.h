#pragma once

#include <osg/Geode>
#include <osg/NodeVisitor>
#include <osg/PagedLOD>
#include <osgDB/Options>

#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace GeovelaUtil {

// Tints every geode whose name is in its name set, and renames the file names of paged
// children to the "nodemark" pseudo extension so that every cell paging in later passes
// through the loader that runs this visitor over it as well.
class MarkNodeHighLightVistor : public osg::NodeVisitor
{
public:
    MarkNodeHighLightVistor();
    // Copies the names and the found flag; the database pager's threads each visit with a
    // copy, so a visit never shares its node path or its flag with another.
    MarkNodeHighLightVistor(const MarkNodeHighLightVistor& rhs,
                            const osg::CopyOp& copyop = osg::CopyOp::SHALLOW_COPY);
    MarkNodeHighLightVistor& operator=(const MarkNodeHighLightVistor& rhs);

    META_Object(GeovelaUtil, MarkNodeHighLightVistor)

    void apply(osg::PagedLOD& node) override;
    void apply(osg::Geode& node) override;
    void apply(osg::Node& node) override;

    // Replaces the name set.
    void addHighlightNodeNames(const std::set<std::string>& names);
    void addHighlightNodeName(const std::string& name);
    // Kept for callers of the kit's interface; names come only from the two calls above.
    void setHighlightByFile(const std::string& file);
    // Writes the name set to the log, one NOTICE line per name.
    void printElement();

    std::set<std::string> getHighlightNodeNames() const;

    // Set by a visit that tinted at least one geode.
    bool found = false;

private:
    using Names = std::shared_ptr<const std::set<std::string>>;
    Names names() const;

    // The set is replaced, never changed in place, so copies made for concurrent visits
    // share it without a lock while they run.
    mutable std::mutex _namesMutex;
    Names _names;
};

// The options key under which the engine leaves its highlight visitor for the "nodemark"
// loader.
inline constexpr const char* kHighLightVistorKey = "HighLightVistor";

// Leaves the visitor in the options under "HighLightVistor" (null removes it): as plug-in
// data, and counted in the options' user data, so that it lives as long as any options that
// carry it, including the copies the database pager hands to its threads. The options' user
// data container is replaced rather than changed, so copies made earlier keep the visitor
// they were made with.
void setHighLightVistor(osgDB::Options* options, MarkNodeHighLightVistor* visitor);

// The visitor left in the options by setHighLightVistor, or null.
osg::ref_ptr<MarkNodeHighLightVistor> getHighLightVistor(const osgDB::Options* options);

}  // namespace GeovelaUtil
