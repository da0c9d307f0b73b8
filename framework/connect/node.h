#pragma once
// Nodes of the object tree: every port, connector and component has a name and a parent.  The node
// interface lives here, below the component model, because connectors are nodes too and the component
// library builds on this one.

#include <memory>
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
    std::string getName() const override {
        return fixedName_ ? std::string(fixedName_) : name_ ? *name_ : std::string();
    }
    Node* getParent() const override { return parent_; }
    void setParent(Node* parent) override { parent_ = parent; }

    void setName(const std::string& name) {
        if (name_)
            *name_ = name;
        else
            name_ = std::make_unique<std::string>(name);
        fixedName_ = nullptr;
    }
    // A name that lives for the whole process (a literal), kept without a copy.
    void setFixedName(const char* name) {
        name_.reset();
        fixedName_ = name;
    }

protected:
    NodeImplWithBase() = default;
    explicit NodeImplWithBase(const std::string& name) : name_(std::make_unique<std::string>(name)) {}
    // A name that lives for the whole process, kept without a copy: connectors are made by the
    // ten thousand and most keep their default name.
    struct FixedName {
        const char* text;
    };
    explicit NodeImplWithBase(FixedName name) : fixedName_(name.text) {}

    Node* parent_ = nullptr; // not owned

private:
    // One of the two holds the name, or neither for the empty name; a name of its own is held
    // apart, so that the many nodes with a fixed name stay small.
    std::unique_ptr<std::string> name_;
    const char* fixedName_ = nullptr;
};

} // namespace vk
