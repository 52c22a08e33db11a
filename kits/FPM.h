#pragma once

#include <osgGA/FirstPersonManipulator>

#include <array>

// The fly-through manipulator: held keys and mouse buttons move the eye, held arrows or
// (in mouse-look mode) the mouse turn it, the wheel sets the speed. Held inputs only set
// flags; the movement and turning are applied at each frame, scaled to the time that passed
// (the steps below are per frame at KitsSettings::flyReferenceRate, 60 Hz).
//
//   w/s forward/back   a/d left/right   z/c up/down   arrows pitch and yaw
//   left button back, right button forward, middle button speed 1
//   space (on release) mouse look on/off   wheel speed 0.1 .. 100
class FPM : public osgGA::FirstPersonManipulator
{
public:
    FPM();
    FPM(const FPM& other, const osg::CopyOp& copyop = osg::CopyOp::SHALLOW_COPY);
    META_Object(GeovelaKits, FPM)

    // Applies the held inputs at FRAME events and records the event's effect. Always false,
    // and never passed on: the base class's own mouse and key handling stays off.
    bool handle(const osgGA::GUIEventAdapter& ea, osgGA::GUIActionAdapter& aa) override;
    // Called when the manipulator becomes the view's active one: nothing held carries over.
    void init(const osgGA::GUIEventAdapter& ea, osgGA::GUIActionAdapter& aa) override;

    // Forgets every held key and button (for hosts that see the window lose its focus).
    void releaseAll();

    double getSpeed() const { return speed; }
    bool getMouseLook() const { return mouseLook; }

    // Seconds after which a held key whose key-down was not repeated counts as released;
    // 0 turns the guard off.
    void setHeldKeyTimeout(double seconds) { _heldKeyTimeout = seconds; }
    double getHeldKeyTimeout() const { return _heldKeyTimeout; }

    // The speed after one wheel step up or down from speed.
    static double wheelSpeed(double speed, bool up);

protected:
    ~FPM() override;

    // Turns the eye by yaw and pitch units (rotateFactor radians each).
    virtual void rotateView(double yawUnits, double pitchUnits);

    double rotateFactor;
    double step;
    double speed;
    bool moveForwardHeld;
    bool moveBackwardHeld;
    bool moveLeftHeld;
    bool moveRightHeld;
    bool moveUpHeld;
    bool moveDownHeld;
    bool mouseLook;
    bool pitchUpHeld;
    bool pitchDownHeld;
    bool yawLeftHeld;
    bool yawRightHeld;

private:
    struct HeldKey
    {
        int key;
        bool FPM::*flag;
    };
    static const std::array<HeldKey, 10> keyTable;
    // The key table's slot for a key (letters in either case), -1 for other keys.
    static int keySlot(int key);
    void applyHeldInputs(double time);
    void expireHeldKeys(double time);
    void forgetLostButtons(const osgGA::GUIEventAdapter& ea);

    double _heldKeyTimeout;
    double _lastFrameTime = -1.0;
    // Time of the last key-down of each key-table key held now, -1 when not held.
    std::array<double, 10> _keyDownTime;
    // Forward and back held by the mouse buttons, which have no key-down repeats.
    bool _forwardByButton = false;
    bool _backwardByButton = false;
};
