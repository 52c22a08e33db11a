#pragma once

#include <osg/BlendColor>
#include <osg/BlendFunc>
#include <osg/Node>
#include <osg/Program>
#include <osg/StateSet>

#include <memory>
#include <string>
#include <vector>

// How the schedule colours and fades elements without owning their state sets: it shares one
// program per tint mode among all elements, and takes back exactly what it put on a state set.
namespace schedule {

// Fragment shader of a tint mode (1 magenta grey, 2 green grey, 3 blue grey); null otherwise.
const char* tintShaderSource(int mode);

// Render state shared by every tinted or faded element of every schedule in the process.
class TintStates : public osg::Referenced {
public:
    // The one live set, made on first use and kept as long as someone holds it.
    static osg::ref_ptr<TintStates> shared();

    osg::Program* program(int mode) const;  // null for mode 0 or an unknown mode
    osg::BlendFunc* fadeFunction() const { return _fade.get(); }

protected:
    TintStates();
    ~TintStates() override = default;

private:
    osg::ref_ptr<osg::Program> _programs[4];
    osg::ref_ptr<osg::BlendFunc> _fade;
};

// What the schedule wants on one element: a tint, blending, and a constant alpha.
struct Look {
    int tint = 0;
    bool blend = false;
    osg::ref_ptr<osg::BlendColor> fade;  // null: not faded

    bool operator==(const Look& o) const
    {
        return tint == o.tint && blend == o.blend && fade == o.fade;
    }
    bool operator!=(const Look& o) const { return !(*this == o); }
};

// The schedule's record of one element's state sets. Applying a look writes the schedule's
// attributes, modes and render bin and remembers what they replaced; dropping a part of the look
// puts the replaced value back, unless something else has changed that slot since.
class ElementLook {
public:
    ElementLook();
    ~ElementLook();
    ElementLook(ElementLook&&) noexcept;
    ElementLook& operator=(ElementLook&&) noexcept;

    const Look& look() const { return _look; }
    void apply(osg::Node& node, const Look& want, const TintStates& states);

private:
    struct Saved;
    Look _look;
    std::vector<std::unique_ptr<Saved>> _saved;  // made on the first look that writes anything
};

}  // namespace schedule
