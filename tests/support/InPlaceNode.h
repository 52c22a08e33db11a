#pragma once

#include <cstddef>

namespace skyvue::test {

// A node whose storage the test owns, so that a second node can be made at the very address of
// a first one that was freed (the allocator would not promise that):
//
//   alignas(InPlaceNode<osg::Group>) unsigned char storage[sizeof(InPlaceNode<osg::Group>)];
//   auto* first = new (storage) InPlaceNode<osg::Group>;
template <class Node>
struct InPlaceNode : Node {
    static void* operator new(std::size_t, void* where) { return where; }
    static void operator delete(void*, void*) {}
    static void operator delete(void*) {}
};

}  // namespace skyvue::test
