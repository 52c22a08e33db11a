#pragma once

#include "kits/ProgressControl.h"
#include "kits/ScheduleTint.h"

#include <osg/Geode>
#include <osg/Group>

#include <string>
#include <vector>

namespace scheduletest {

// A model whose geodes carry the given names, in order, under one group.
inline osg::ref_ptr<osg::Group> makeModel(const std::vector<std::string>& names)
{
    osg::ref_ptr<osg::Group> model = new osg::Group;
    for (const std::string& name : names) {
        osg::ref_ptr<osg::Geode> geode = new osg::Geode;
        geode->setName(name);
        model->addChild(geode);
    }
    return model;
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

// The tint mode a node shows: 0 without a schedule program, 1..3 by the shared program it holds,
// -1 for a program that is not the schedule's.
inline int tintOf(const osg::Node* node)
{
    const osg::StateSet* ss = node->getStateSet();
    const osg::StateAttribute* program = ss ? ss->getAttribute(osg::StateAttribute::PROGRAM) : nullptr;
    if (!program)
        return 0;
    osg::ref_ptr<schedule::TintStates> tints = schedule::TintStates::shared();
    for (int m = 1; m <= 3; ++m)
        if (program == tints->program(m))
            return m;
    return -1;
}

}  // namespace scheduletest
