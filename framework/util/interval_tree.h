#pragma once
// A balanced (AVL) interval tree of owned values keyed by inclusive address intervals.  Intervals
// may overlap or repeat; equal keys keep their insertion order.  A point lookup walks the matching
// nodes in ascending (low, high) order, pruning subtrees by their largest high end, and allocates
// nothing.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

namespace fs {

template <class Value> class IntervalTree {
public:
    struct Node {
        uint64_t low = 0;
        uint64_t high = 0; // inclusive
        std::unique_ptr<Value> value;
        uint64_t maxHigh = 0; // largest high of this node and its subtree
        Node* left = nullptr;
        Node* right = nullptr;
        Node* parent = nullptr;
        uint64_t height = 1;
    };

    IntervalTree() = default;
    IntervalTree(const IntervalTree&) = delete;
    IntervalTree& operator=(const IntervalTree&) = delete;
    virtual ~IntervalTree() { clear(); }

    // Adds [low, high] (low <= high) owning `value`; returns the stored value.
    Value* insert(uint64_t low, uint64_t high, std::unique_ptr<Value> value) {
        if (low > high) std::swap(low, high);
        Node* node = new Node;
        node->low = low;
        node->high = high;
        node->maxHigh = high;
        node->value = std::move(value);
        root_ = insertAt(root_, node);
        root_->parent = nullptr;
        ++count_;
        return node->value.get();
    }

    // Removes the registration [low, high] that holds `value` and hands the value back; null when
    // there is none.
    std::unique_ptr<Value> remove(uint64_t low, uint64_t high, const Value* value) {
        std::unique_ptr<Value> out;
        root_ = removeAt(root_, low, high, value, out);
        if (root_) root_->parent = nullptr;
        if (out) --count_;
        return out;
    }

    // Calls `visit(low, high, value)` for every interval containing `address`, in ascending
    // (low, high) order, until it returns true; returns whether one did.
    template <class Visit> bool forEachContaining(uint64_t address, Visit&& visit) const {
        if (!root_ || root_->maxHigh < address) return false;
        const Node* node = leftmost(root_, address);
        while (node && node->low <= address) {
            if (address <= node->high && visit(node->low, node->high, *node->value)) return true;
            node = successor(node, address);
        }
        return false;
    }

    void clear() {
        destroy(root_);
        root_ = nullptr;
        count_ = 0;
    }

    size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    const Node* root() const { return root_; }

private:
    static uint64_t heightOf(const Node* n) { return n ? n->height : 0; }

    static void update(Node* n) {
        n->height = 1 + std::max(heightOf(n->left), heightOf(n->right));
        n->maxHigh = n->high;
        if (n->left) {
            n->maxHigh = std::max(n->maxHigh, n->left->maxHigh);
            n->left->parent = n;
        }
        if (n->right) {
            n->maxHigh = std::max(n->maxHigh, n->right->maxHigh);
            n->right->parent = n;
        }
    }

    static int64_t balanceOf(const Node* n) {
        return int64_t(heightOf(n->left)) - int64_t(heightOf(n->right));
    }

    static Node* rotateRight(Node* n) {
        Node* l = n->left;
        n->left = l->right;
        l->right = n;
        update(n);
        update(l);
        return l;
    }

    static Node* rotateLeft(Node* n) {
        Node* r = n->right;
        n->right = r->left;
        r->left = n;
        update(n);
        update(r);
        return r;
    }

    static Node* rebalance(Node* n) {
        update(n);
        const int64_t balance = balanceOf(n);
        if (balance > 1) {
            if (balanceOf(n->left) < 0) n->left = rotateLeft(n->left);
            return rotateRight(n);
        }
        if (balance < -1) {
            if (balanceOf(n->right) > 0) n->right = rotateRight(n->right);
            return rotateLeft(n);
        }
        return n;
    }

    static bool before(uint64_t low, uint64_t high, const Node* n) {
        return low < n->low || (low == n->low && high < n->high);
    }

    static Node* insertAt(Node* at, Node* node) {
        if (!at) return node;
        // Equal keys go right, after the ones already there.
        if (before(node->low, node->high, at))
            at->left = insertAt(at->left, node);
        else
            at->right = insertAt(at->right, node);
        return rebalance(at);
    }

    static Node* detachMin(Node* at, Node*& min) {
        if (!at->left) {
            min = at;
            return at->right;
        }
        at->left = detachMin(at->left, min);
        return rebalance(at);
    }

    static Node* removeAt(Node* at, uint64_t low, uint64_t high, const Value* value,
                          std::unique_ptr<Value>& out) {
        if (!at) return nullptr;
        if (before(low, high, at)) {
            at->left = removeAt(at->left, low, high, value, out);
        } else if (low == at->low && high == at->high) {
            if (at->value.get() == value) {
                out = std::move(at->value);
                Node* replacement;
                if (!at->left || !at->right) {
                    replacement = at->left ? at->left : at->right;
                } else {
                    Node* min = nullptr;
                    Node* right = detachMin(at->right, min);
                    min->left = at->left;
                    min->right = right;
                    replacement = rebalance(min);
                }
                delete at;
                return replacement;
            }
            // Equal keys may sit on either side after rotations.
            at->left = removeAt(at->left, low, high, value, out);
            if (!out) at->right = removeAt(at->right, low, high, value, out);
        } else {
            at->right = removeAt(at->right, low, high, value, out);
        }
        return rebalance(at);
    }

    // The first node in order of the subtree at `n` whose subtree may hold `address`.
    static const Node* leftmost(const Node* n, uint64_t address) {
        while (n->left && n->left->maxHigh >= address)
            n = n->left;
        return n;
    }

    static const Node* successor(const Node* n, uint64_t address) {
        if (n->right && n->right->maxHigh >= address) return leftmost(n->right, address);
        while (n->parent && n->parent->right == n)
            n = n->parent;
        return n->parent;
    }

    static void destroy(Node* n) {
        if (!n) return;
        destroy(n->left);
        destroy(n->right);
        delete n; // and the value it owns
    }

    Node* root_ = nullptr;
    size_t count_ = 0;
};

} // namespace fs
