/*
 * Links connectors into a graph and caches in each one the bindings it reaches: its own, then
 * those of its sources. A change only clears valid_, here and in the connectors that collect from
 * this one; getBehaviourList rebuilds the list when next asked. Each link is stored twice, in to_
 * of the connecting side and in from_ of the other, and both entries go together. invoke_ hears of
 * a connect or disconnect before the links change, and its answer can take the place of a single
 * one.
 */
#include "framework/connect/directed_connector.h"

#include <iostream>

namespace vk {

DirectedConnectorBase::DirectedConnectorBase(int32_t kind) : kind_(kind), invoke_(this) {}

DirectedConnectorBase::~DirectedConnectorBase() {
    // The typed part is gone already: only the other connectors are told, and a stale connector is
    // never invalidated again.
    valid_ = false;
    invoke_.onDisconnectAll();
    unlinkAll(false);
}

void DirectedConnectorBase::invalidate() {
    // Cleared before the walk so that a cycle ends: when the walk comes round again, valid_ is
    // already false. Local dependants are passed over because their lists hold nothing from their
    // sources.
    valid_ = false;
    for (const Link& link : dependants()) {
        DirectedConnectorBase* dependant = link.other;
        if (!dependant->isLocal_ && dependant->valid_)
            dependant->invalidate();
    }
    invalidateDispatch();
}

void DirectedConnectorBase::bindingsChanged() {
    // A stale connector has already passed the news on to its dependants, so there is nothing to
    // repeat.
    if (valid_)
        invalidate();
}

void DirectedConnectorBase::onAddNormalBehaviour(const BehaviourBinding&) { bindingsChanged(); }
void DirectedConnectorBase::onRemoveNormalBehaviour(const BehaviourBinding&) { bindingsChanged(); }
void DirectedConnectorBase::onAddCallIdBehaviour(const BehaviourBinding&) { bindingsChanged(); }
void DirectedConnectorBase::onRemoveCallIdBehaviour(const BehaviourBinding&) { bindingsChanged(); }

void DirectedConnectorBase::setLocal(bool local) {
    isLocal_ = local;
    // The flag decides whether rebuild looks at the sources, so this list and those built from it
    // are out of date.
    if (valid_)
        invalidate();
    invoke_.onSetLocal(local);
}

void DirectedConnectorBase::rebuild() {
    walking_ = true;
    collected_.clear();
    // Own bindings come first and repeats are kept. If two sources each collect the same binding
    // from a third connector, it appears here twice.
    collected_.append(localBindings_);
    if (!isLocal_) {
        for (const Link& link : sources()) {
            DirectedConnectorBase* source = link.other;
            if (source->walking_)
                continue; // a cycle: the source's bindings are being collected already
            if (!source->valid_) {
                source->rebuild();
                source->valid_ = true;
            }
            collected_.append(source->collected_);
        }
    }
    walking_ = false;
}

BehaviourList* DirectedConnectorBase::getBehaviourList() {
    if (!valid_) {
        rebuild();
        valid_ = true;
    }
    return &collected_;
}

bool DirectedConnectorBase::reachesBindings() const {
    if (!localBindings_.empty())
        return true;
    // walking_ marks the connectors on the current path; meeting one again adds nothing, since its
    // sources are being searched already.
    if (isLocal_ || walking_)
        return false;
    walking_ = true;
    bool found = false;
    for (const Link& link : sources()) {
        if (link.other->reachesBindings()) {
            found = true;
            // Leaves the loop instead of returning, so that walking_ is cleared below.
            break;
        }
    }
    walking_ = false;
    return found;
}

bool DirectedConnectorBase::hasBehaviours() const { return reachesBindings(); }

bool DirectedConnectorBase::connectTo(Connectable& other) { return connectToLabelled(other, nullptr); }

void DirectedConnectorBase::invalidateAfterLinkChange(DirectedConnectorBase& other) {
    // The side whose sources changed collects again.
    DirectedConnectorBase& collector = kind_ == Slave ? *this : other;
    if (!collector.isLocal_ && collector.valid_)
        collector.invalidate();
}

bool DirectedConnectorBase::connectToLabelled(Connectable& other, const EdgeLabelPtr& label) {
    DirectedConnectorBase* target = other.asDirectedConnector();
    if (!target)
        return false;
    const bool compatible = typeEquals(this, target) && kind_ == target->kind_;
    // The compatibility result is only an input to this answer. 2 reports success and 1 or 3
    // failure, all without making a link; other values go on to make one.
    const int decision = invoke_.onDirectedConnect(label, target->invoke_, compatible);
    if (decision == 2)
        return true;
    if (decision == 1 || decision == 3)
        return false;
    // The two entries hold iterators to each other, so either side can erase the other's without a
    // search. The first starts with an empty partner because the second does not exist yet.
    to_.push_back(Link{target, {}});
    target->from_.push_back(Link{this, std::prev(to_.end())});
    to_.back().partner = std::prev(target->from_.end());
    invalidateAfterLinkChange(*target);
    return true;
}

bool DirectedConnectorBase::disconnectFrom(Connectable& other) {
    DirectedConnectorBase* target = other.asDirectedConnector();
    if (!target)
        return false;
    if (invoke_.onDirectedDisconnect(target->invoke_))
        return true;
    // Runs to the end, as the same pair may be linked several times. Links that the target made to
    // this connector stay.
    for (auto link = to_.begin(); link != to_.end();) {
        if (link->other == target) {
            target->from_.erase(link->partner);
            link = to_.erase(link);
        } else {
            ++link;
        }
    }
    invalidateAfterLinkChange(*target);
    return true;
}

void DirectedConnectorBase::unlinkAll(bool invalidateSelf) {
    Links from;
    // Swapped out first, so an invalidation started in the loop finds from_ empty and not half
    // undone.
    from.swap(from_);
    for (const Link& link : from) {
        DirectedConnectorBase* master = link.other;
        master->to_.erase(link.partner);
        // A Slave's masters collect from it, so they lose bindings here; a Master's lose nothing.
        // In the second loop it is the other way round.
        if (kind_ == Slave && master != this && !master->isLocal_ && master->valid_)
            master->invalidate();
    }
    Links to;
    to.swap(to_);
    for (const Link& link : to) {
        DirectedConnectorBase* slave = link.other;
        if (slave == this)
            continue; // a link to itself went with the list of masters
        slave->from_.erase(link.partner);
        if (kind_ == Master && !slave->isLocal_ && slave->valid_)
            slave->invalidate();
    }
    // Without this, calls through this connector would still reach the bindings of its former
    // sources, which may be gone by then.
    if (invalidateSelf && valid_)
        invalidate();
}

void DirectedConnectorBase::disconnectAll() {
    invoke_.onDisconnectAll();
    unlinkAll(true);
}

bool DirectedConnectorBase::isCompatibleWith(const Connectable& other) const {
    const DirectedConnectorBase* target = other.asDirectedConnector();
    return target && typeEquals(this, target) && kind_ == target->kind_;
}

std::vector<DirectedConnectorBase*> DirectedConnectorBase::connectedTo() const {
    std::vector<DirectedConnectorBase*> result;
    // One entry per link, so a connector linked twice is listed twice.
    for (const Link& link : to_)
        result.push_back(link.other);
    return result;
}

std::vector<DirectedConnectorBase*> DirectedConnectorBase::connectedFrom() const {
    std::vector<DirectedConnectorBase*> result;
    for (const Link& link : from_)
        result.push_back(link.other);
    return result;
}

void DirectedConnectorBase::dbgPrint() {
    std::ostream& out = std::cout;
    out << (kind_ == Master ? "MasterConnector: " : "SlaveConnector:  ") << getHierarchicalName() << "("
        << static_cast<const void*>(this) << "), " << (isLocal_ ? "local" : "not local") << ", connected to "
        << to_.size() << " slaves" << (to_.empty() ? "" : ": ") << std::endl;
    for (const Link& link : to_)
        out << "    " << link.other->getHierarchicalName() << std::endl;
    out << "  connected from " << from_.size() << " masters" << (from_.empty() ? "" : ": ") << std::endl;
    for (const Link& link : from_)
        out << "    " << link.other->getHierarchicalName() << std::endl;
    // Shows the active list without refreshing it: after a reset this prints 0 behaviours even
    // when bindings are reachable.
    out << "Active behaviour list @" << static_cast<const void*>(activeList_) << ": ";
    if (activeList_)
        out << activeList_->normalCount() << " normal behaviours" << std::endl
            << activeList_->callIdCount() << " call id behaviours" << std::endl;
    else
        out << "0 behaviours" << std::endl;
    out << localBindings_.normalCount() << " normal precall bindings" << std::endl;
    out << localBindings_.callIdCount() << " call id precall bindings" << std::endl;
}

} // namespace vk
