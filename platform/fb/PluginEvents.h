#pragma once

namespace FB {

class PluginEvent {
public:
    virtual ~PluginEvent() = default;
};

class MouseButtonEvent : public PluginEvent {
public:
    // The kit's numbering of buttons.
    enum MouseButton { MouseButton_Left = 0, MouseButton_Right = 1, MouseButton_Middle = 2, MouseButton_None = 3 };

    MouseButtonEvent(MouseButton button, int x, int y) : m_Btn(button), m_x(x), m_y(y) {}

    MouseButton m_Btn;
    int m_x;
    int m_y;
};

class MouseDownEvent : public MouseButtonEvent {
public:
    using MouseButtonEvent::MouseButtonEvent;
};

class MouseUpEvent : public MouseButtonEvent {
public:
    using MouseButtonEvent::MouseButtonEvent;
};

class MouseMoveEvent : public PluginEvent {
public:
    MouseMoveEvent(int x, int y) : m_x(x), m_y(y) {}

    int m_x;
    int m_y;
};

// The browser has handed the plug-in its window, or is taking it back.
class AttachedEvent : public PluginEvent {};
class DetachedEvent : public PluginEvent {};

}  // namespace FB
