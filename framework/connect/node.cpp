#include "framework/connect/node.h"

namespace vk {

Node::~Node() = default;

std::string Node::getHierarchicalName() const {
    if (const Node* parent = getParent())
        return parent->getHierarchicalName() + "." + getName();
    return getName();
}

} // namespace vk
