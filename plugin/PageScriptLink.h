#pragma once

#include <mutex>
#include <string>

class Skyvue;

// What a pick callback reaches its plug-in object through. The plug-in object withdraws it when
// its window goes and when it is destroyed; a callback that outlives that (a globe, a pick
// handler still holding it) then writes nowhere. The render thread never holds the plug-in
// object itself, so it can never be the one that frees it.
class PageScriptLink {
public:
    explicit PageScriptLink(Skyvue* owner) : _owner(owner) {}
    PageScriptLink(const PageScriptLink&) = delete;
    PageScriptLink& operator=(const PageScriptLink&) = delete;

    // Leaves the script pending in the owner; any thread. False once withdrawn.
    bool setPendingScript(std::string script);
    // Waits for a write in progress; later writes go nowhere.
    void withdraw();

private:
    std::mutex _mutex;
    Skyvue* _owner;
};
