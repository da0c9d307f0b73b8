#pragma once
// Nodes of the object tree: every port, connector and component has a name and a parent.  The node
// interface lives here, below the component model, because connectors are nodes too and the component
// library builds on this one.

#include <string>

namespace vk {

class Node {
public:
    virtual ~Node();
    virtual std::string getName() const = 0;
    // Identity string of the dynamic type.
    virtual std::string typeName() const = 0;
    virtual Node* getParent() const = 0;
    virtual void setParent(Node* parent) = 0;
    // The parent's hierarchical name, "." and the own name; the own name alone without a parent.
    virtual std::string getHierarchicalName() const;
};

// Name and parent kept in two fields, for any base that declares the node operations.
template <class Base>
class NodeImplWithBase : public Base {
public:
    std::string getName() const override { return name_; }
    Node* getParent() const override { return parent_; }
    void setParent(Node* parent) override { parent_ = parent; }

    void setName(const std::string& name) { name_ = name; }

protected:
    NodeImplWithBase() = default;
    explicit NodeImplWithBase(const std::string& name) : name_(name) {}

    Node* parent_ = nullptr; // not owned
    std::string name_;
};

} // namespace vk
