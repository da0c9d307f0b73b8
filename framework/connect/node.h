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
    std::string getName() const override { return fixedName_ ? std::string(fixedName_) : name_; }
    Node* getParent() const override { return parent_; }
    void setParent(Node* parent) override { parent_ = parent; }

    void setName(const std::string& name) {
        name_ = name;
        fixedName_ = nullptr;
    }

protected:
    NodeImplWithBase() = default;
    explicit NodeImplWithBase(const std::string& name) : name_(name) {}
    // A name that lives for the whole process, kept without a copy: connectors are made by the
    // ten thousand and most keep their default name.
    struct FixedName {
        const char* text;
    };
    explicit NodeImplWithBase(FixedName name) : fixedName_(name.text) {}

    Node* parent_ = nullptr; // not owned

private:
    std::string name_;
    const char* fixedName_ = nullptr;
};

} // namespace vk
