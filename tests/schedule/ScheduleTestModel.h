#pragma once

#include "kits/ProgressControl.h"
#include "kits/ElementLayers.h"

#include "support/ModelFixtures.h"

#include <osg/Geode>
#include <osg/Group>

#include <string>
#include <vector>

namespace scheduletest {

// A model of element boxes in a row whose geodes carry the given names, in order.
inline osg::ref_ptr<osg::Group> makeModel(const std::vector<std::string>& names)
{
    std::vector<skyvue::test::Element> elements;
    for (const std::string& name : names)
        elements.push_back({name, osg::Vec3(2.0f * elements.size(), 0, 0)});
    return skyvue::test::makeElementGroup(elements);
}

inline osg::Node* element(osg::Group* model, const std::string& name)
{
    for (unsigned i = 0; i < model->getNumChildren(); ++i)
        if (model->getChild(i)->getName() == name)
            return model->getChild(i);
    return nullptr;
}

inline bool visible(const osg::Node* node)
{
    return node->getNodeMask() == ~0u;
}

// What the schedule lays over a node (null: nothing).
inline const osg::StateSet* scheduleState(const osg::Node* node)
{
    return elementlayers::scheduleStateSet(*node);
}

// The tint mode a node shows: 0 without a schedule program, 1..3 by the shared program its
// schedule layer holds, -1 for a program that is not the schedule's.
inline int tintOf(const osg::Node* node)
{
    const osg::StateSet* ss = scheduleState(node);
    const osg::StateAttribute* program = ss ? ss->getAttribute(osg::StateAttribute::PROGRAM) : nullptr;
    if (!program)
        return 0;
    for (int m = 1; m <= 3; ++m)
        if (program == elementlayers::tintProgram(m))
            return m;
    return -1;
}

}  // namespace scheduletest
